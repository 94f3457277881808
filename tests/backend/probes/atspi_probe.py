#!/usr/bin/python3
"""Reads the desktop's accessibility tree the way a screen reader does, over AT-SPI.

  atspi_probe.py tree [APP]       every application's tree (or APP's only) as JSON, one object
                                  per node: role, name, states, text (where it has text), attributes
                                  (where it has any besides the toolkit's), children
  atspi_probe.py windows APP      APP's windows only, without what is in them, as JSON: role,
                                  name, states, the object's path (which names one window for
                                  as long as it lives) and focus: whether a node in it has the
                                  keyboard focus, which GTK gives only in the active window
  atspi_probe.py menus APP        APP's menus that are shown, as JSON: role, name and focus:
                                  the name of the item in it that has the focus, or null
  atspi_probe.py chrome APP       the parts of APP's windows around the page, the page's tree
                                  left out, as a flat JSON list in tree order: role, name,
                                  states and extents, [x, y, width, height] relative to the
                                  window's top left corner (null where the part has none)
  atspi_probe.py focus NAME ROLE  prints "listening", then "focused" once a node of that name
                                  and role (role names as AT-SPI spells them) takes the focus

Run with Debian's python3: pyatspi comes from python3-pyatspi."""
import json
import sys

import pyatspi
from gi.repository import GLib


def role_of(node):
    # Newer AT-SPI (Debian 13's) spells a push button "button"; the tests use the older name.
    role = node.getRoleName()
    return "push button" if role == "button" else role


def describe(node, depth=0):
    try:
        out = {"role": role_of(node), "name": node.name or ""}
    except Exception:
        # A part that does not answer (a page waiting in alert()) is left out.
        return {"role": "unreadable", "name": "", "states": [], "children": []}
    try:
        out["states"] = sorted(pyatspi.stateToString(s) for s in node.getState().getStates())
    except Exception:
        out["states"] = []
    try:
        text = node.queryText()
        out["text"] = text.getText(0, -1)
    except NotImplementedError:
        pass
    except Exception:
        pass
    try:
        # Where newer GTK puts a menu item's shortcut ("keyshortcuts:Ctrl+1").
        attributes = [a for a in node.getAttributes() if not a.startswith("toolkit:")]
        if attributes:
            out["attributes"] = attributes
    except Exception:
        pass
    children = []
    try:
        count = node.childCount if depth < 60 else 0
    except Exception:
        count = 0
    for index in range(count):
        try:
            child = node.getChildAtIndex(index)
        except Exception:
            continue
        if child is not None:
            children.append(describe(child, depth + 1))
    out["children"] = children
    return out


def tree(only=None):
    # A web page waiting in alert() answers nothing until the alert is gone: its calls give up
    # after a second instead of D-Bus's 25, and the rest of the tree is still read.
    pyatspi.setTimeout(1000, 15000)
    desktop = pyatspi.Registry.getDesktop(0)
    apps = [describe(app) for app in desktop if app is not None and only in (None, app.name)]
    print(json.dumps(apps))


def served_by(node):
    """The bus name of the process that serves node, known without asking node."""
    app = getattr(node, "app", None)
    return getattr(app, "bus_name", None)


def has_focus_inside(node, depth=0, server=None):
    """Whether node or a node below it is focused; the page's own tree is left out. Newer WebKit
    (Debian 13's) serves that tree from the web process, under the host's window, and a page
    waiting in confirm() or alert() answers nothing: each call would wait out AT-SPI's timeout
    (15 seconds for an application the probe has only just met), so nodes another process
    serves are not asked."""
    if server is None:
        server = served_by(node)
    elif served_by(node) != server:
        return False
    try:
        if node.getState().contains(pyatspi.STATE_FOCUSED):
            return True
        if depth >= 20 or node.getRoleName() in ("document web", "embedded"):
            return False
        return any(has_focus_inside(node.getChildAtIndex(i), depth + 1, server) for i in range(node.childCount))
    except Exception:
        return False


def windows(app_name):
    desktop = pyatspi.Registry.getDesktop(0)
    out = []
    for app in desktop:
        if app is None or app.name != app_name:
            continue
        for index in range(app.childCount):
            try:
                window = app.getChildAtIndex(index)
                states = sorted(pyatspi.stateToString(s) for s in window.getState().getStates())
                out.append({"role": window.getRoleName(), "name": window.name or "", "states": states,
                            "path": getattr(window, "path", "") or str(index),
                            "focus": has_focus_inside(window)})
            except Exception:
                continue
    print(json.dumps(out))


def focused_name(node, depth=0):
    """The name of the focused node at or below node, None when there is none."""
    try:
        if node.getState().contains(pyatspi.STATE_FOCUSED):
            return node.name or ""
        if depth >= 20:
            return None
        for index in range(node.childCount):
            found = focused_name(node.getChildAtIndex(index), depth + 1)
            if found is not None:
                return found
    except Exception:
        pass
    return None


def apps_named(app_name):
    """The applications on the desktop called APP_NAME."""
    return [app for app in pyatspi.Registry.getDesktop(0) if app is not None and app.name == app_name]


def walk_window_parts(node, visit, depth=0):
    """Calls visit(node, role) on NODE and the nodes below it, never inside the page's own tree
    (nor deeper than 30 levels); below a node whose visit returns False nothing is visited."""
    try:
        role = role_of(node)
        if visit(node, role) is False or depth >= 30 or role in ("document web", "embedded"):
            return
        for index in range(node.childCount):
            walk_window_parts(node.getChildAtIndex(index), visit, depth + 1)
    except Exception:
        pass


def menus(app_name):
    """The shown menus below APP's windows; the page's own tree is not walked."""
    out = []

    def visit(node, role):
        if role == "menu" and node.getState().contains(pyatspi.STATE_VISIBLE):
            out.append({"role": role, "name": node.name or "", "focus": focused_name(node)})
            return False
        return True

    for app in apps_named(app_name):
        walk_window_parts(app, visit)
    print(json.dumps(out))


def chrome(app_name):
    out = []

    def visit(node, role):
        entry = {"role": role, "name": node.name or "",
                 "states": sorted(pyatspi.stateToString(s) for s in node.getState().getStates()),
                 "extents": None}
        try:
            box = node.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
            entry["extents"] = [box.x, box.y, box.width, box.height]
        except NotImplementedError:
            pass
        out.append(entry)
        return True

    for app in apps_named(app_name):
        for index in range(app.childCount):
            walk_window_parts(app.getChildAtIndex(index), visit)
    print(json.dumps(out))


def focus(name, role):
    def heard(event):
        source = event.source
        try:
            print("heard", event.type, event.detail1, role_of(source), repr(source.name), flush=True)
        except Exception as error:
            print("heard", event.type, "unreadable:", error, flush=True)
        if event.detail1 == 1 and source is not None and source.name == name and role_of(source) == role:
            print("focused", flush=True)
            pyatspi.Registry.stop()

    pyatspi.Registry.registerEventListener(heard, "object:state-changed:focused")
    GLib.idle_add(lambda: print("listening", flush=True) and False)
    pyatspi.Registry.start()


if __name__ == "__main__":
    if sys.argv[1:2] == ["tree"] and len(sys.argv) <= 3:
        tree(sys.argv[2] if len(sys.argv) == 3 else None)
    elif sys.argv[1:2] == ["windows"] and len(sys.argv) == 3:
        windows(sys.argv[2])
    elif sys.argv[1:2] == ["menus"] and len(sys.argv) == 3:
        menus(sys.argv[2])
    elif sys.argv[1:2] == ["chrome"] and len(sys.argv) == 3:
        chrome(sys.argv[2])
    elif sys.argv[1:2] == ["focus"] and len(sys.argv) == 4:
        focus(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
