// The menu of every page.
function showMenu(title) {
  document.title = title || "Acme Widget";
}
