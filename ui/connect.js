// The connect page: asks for a server address and hands it to `connect`.
// The address rules live in the command; the page checks nothing itself.
(function () {
  "use strict";

  const api = window.__TOVEL__;
  const SVG_NS = "http://www.w3.org/2000/svg";

  // Drawn on a 10-by-10 grid as a 1-unit stroke.
  const WINDOW_BUTTONS = [
    { name: "Minimize", icon: "M0 5h10", className: "win-btn", run: () => api.window.minimize() },
    { name: "Maximize", icon: "M0.5 0.5h9v9h-9z", className: "win-btn", run: () => api.window.toggleMaximize() },
    { name: "Close", icon: "M0 0l10 10M10 0L0 10", className: "win-btn close", run: () => api.window.close() },
  ];

  function windowButton(kind) {
    const button = document.createElement("button");
    button.type = "button";
    button.className = kind.className;
    button.setAttribute("aria-label", kind.name);
    const svg = document.createElementNS(SVG_NS, "svg");
    svg.setAttribute("viewBox", "0 0 10 10");
    svg.setAttribute("aria-hidden", "true");
    const path = document.createElementNS(SVG_NS, "path");
    path.setAttribute("d", kind.icon);
    svg.appendChild(path);
    button.appendChild(svg);
    button.addEventListener("click", kind.run);
    return button;
  }

  // The window's initialisation script names the title-bar style it wants;
  // in a plain browser there is none and the page draws no bar.
  function addTitlebar() {
    const style = document.documentElement.dataset.desktopTitlebar;
    if (!style) return;
    const bar = document.createElement("div");
    bar.className = "titlebar";
    // The bar itself moves the window; its buttons stay buttons.
    bar.setAttribute("data-drag-region", "");
    if (style === "windows") {
      for (const kind of WINDOW_BUTTONS) bar.appendChild(windowButton(kind));
    }
    document.body.insertBefore(bar, document.body.firstChild);
  }

  addTitlebar();

  const form = document.getElementById("form");
  const field = document.getElementById("url");
  const error = document.getElementById("error");
  const submit = document.getElementById("submit");

  // Offered selected, so that typing replaces it at once. Without an answer
  // the field simply stays empty.
  api.invoke("current_server").then((info) => {
    field.value = info.url ?? "";
    field.focus();
    field.select();
  });

  form.addEventListener("submit", (event) => {
    event.preventDefault();
    error.textContent = "";
    field.removeAttribute("aria-invalid");
    // A disabled default button also stops Enter in the field, so a pending
    // call is never sent twice.
    submit.disabled = true;
    submit.textContent = "Connecting\u2026";
    // The text goes as typed: the command trims it. On success the command
    // takes this window to the server, so the page stays as it is.
    api.invoke("connect", { url: field.value }).catch((refusal) => {
      error.textContent = String(refusal);
      field.setAttribute("aria-invalid", "true");
      submit.disabled = false;
      submit.textContent = "Connect";
      field.focus();
    });
  });
})();
