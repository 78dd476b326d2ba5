(function () {
  var mark = function () { document.documentElement.dataset.desktopTitlebar = "windows"; };
  if (document.documentElement) { mark(); return; }
  var observer = new MutationObserver(function () {
    if (document.documentElement) { mark(); observer.disconnect(); }
  });
  observer.observe(document, { childList: true });
})();
