// The launch window: shows the start-up update's phase as the client
// reports it through `startup_status`.
(function () {
  "use strict";

  const POLL_INTERVAL_MS = 150;
  const NO_BREAK_SPACE = "\u00a0";
  const SEPARATOR = " \u00b7 ";

  const status = document.getElementById("status");
  const bar = document.getElementById("bar");
  const fill = document.getElementById("fill");
  const detail = document.getElementById("detail");

  // Megabytes with one decimal place: 12,345,678 bytes give "12.3".
  function mb(bytes) {
    return (bytes / 1000000).toFixed(1);
  }

  function showProgress(percent) {
    bar.removeAttribute("data-indeterminate");
    fill.style.width = percent + "%";
    bar.setAttribute("aria-valuenow", String(percent));
  }

  // The sliding segment takes its width from the style sheet, so a width
  // left from an earlier percentage is dropped, and so is the value that no
  // longer holds.
  function showIndeterminate() {
    bar.setAttribute("data-indeterminate", "");
    fill.style.width = "";
    bar.removeAttribute("aria-valuenow");
  }

  function render(s) {
    const label = typeof s.version === "string" && s.version !== "" ? "Tovel " + s.version : "";
    if (s.phase === "downloading") {
      // An announced length of 0 says nothing about the download.
      const total = s.total === null || s.total === undefined || s.total === 0 ? null : s.total;
      // Multiplied first, so that whole percentages do not come out one too
      // low through rounding (57 of 100 is 57, not 56.99…).
      const percent = total === null ? null : Math.min(100, Math.floor((s.downloaded * 100) / total));
      status.textContent = percent === null ? "Downloading update\u2026" : "Downloading update\u2026 " + percent + "%";
      detail.textContent =
        total === null
          ? label + SEPARATOR + mb(s.downloaded) + " MB"
          : label + SEPARATOR + mb(s.downloaded) + " of " + mb(total) + " MB";
      if (percent === null) showIndeterminate();
      else showProgress(percent);
    } else if (s.phase === "installing") {
      status.textContent = "Installing update\u2026";
      detail.textContent = label + SEPARATOR + "almost there";
      showProgress(100);
    } else if (s.phase === "starting") {
      status.textContent = "Starting Tovel\u2026";
      detail.textContent = NO_BREAK_SPACE;
      showIndeterminate();
    } else {
      // The empty phase comes before the task's first step.
      status.textContent = "Checking for updates\u2026";
      detail.textContent = NO_BREAK_SPACE;
      showIndeterminate();
    }
  }

  // One request at a time; the next one starts a fixed time after the
  // previous answer. A failure (the window may be closing) changes nothing.
  function poll() {
    new Promise((resolve) => resolve(window.__TOVEL__.invoke("startup_status")))
      .then(render)
      .catch(() => {})
      .then(() => setTimeout(poll, POLL_INTERVAL_MS));
  }

  poll();
})();
