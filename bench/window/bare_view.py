#!/usr/bin/python3
# The reference for the start-up figure: a bare WebKitGTK window (Debian's PyGObject bindings)
# loading a one-heading page. Prints the page's first contentful paint as epoch milliseconds
# ("fcp <ms>") and exits.
# With --automation it is instead a browser for WebKitWebDriver, set up as the product's window
# is under the driver (automation allowed, the session's application info, a view marked as
# driven handed to the session); the driver reads the paint and ends it.
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

PAGE = "<!doctype html><html><body><h1>Hello</h1></body></html>"
PROBE = (
    "(() => { const p = performance.getEntriesByName('first-contentful-paint')[0];"
    " return p ? String(performance.timeOrigin + p.startTime) : ''; })()"
)
automation = "--automation" in sys.argv[1:]

context = WebKit2.WebContext.get_default()
if automation:
    context.set_automation_allowed(True)

    def started(_context, session):
        info = WebKit2.ApplicationInfo.new()
        info.set_name("bare-view")
        info.set_version(1, 0, 0)
        session.set_application_info(info)
        session.connect("create-web-view", lambda _session: view)

    context.connect("automation-started", started)

window = Gtk.Window()
window.set_default_size(1280, 900)
view = WebKit2.WebView(web_context=context, is_controlled_by_automation=automation)
window.add(view)
window.connect("destroy", Gtk.main_quit)
view.connect("close", lambda _view: window.destroy())


def asked(source, result):
    value = source.evaluate_javascript_finish(result).to_string()
    if value:
        print("fcp", value, flush=True)
        Gtk.main_quit()
    else:
        GLib.timeout_add(10, ask)


def ask():
    view.evaluate_javascript(PROBE, -1, None, None, None, asked)
    return False


def changed(_view, event):
    if event == WebKit2.LoadEvent.FINISHED:
        ask()


if not automation:
    view.connect("load-changed", changed)
view.load_html(PAGE, "about:blank")
window.show_all()
Gtk.main()
sys.exit(0)
