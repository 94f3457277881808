#!/usr/bin/python3
"""Reads the desktop's accessibility tree the way a screen reader does, over AT-SPI.

  atspi_probe.py tree             every application's tree as JSON, one object per node:
                                  role, name, states, text (where the node has text), children
  atspi_probe.py focus NAME ROLE  prints "listening", then "focused" once a node of that name
                                  and role (role names as AT-SPI spells them) takes the focus

Run with Debian's python3: pyatspi comes from python3-pyatspi."""
import json
import sys

import pyatspi
from gi.repository import GLib


def describe(node, depth=0):
    out = {"role": node.getRoleName(), "name": node.name or ""}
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
    children = []
    if depth < 60:
        for index in range(node.childCount):
            try:
                child = node.getChildAtIndex(index)
            except Exception:
                continue
            if child is not None:
                children.append(describe(child, depth + 1))
    out["children"] = children
    return out


def tree():
    desktop = pyatspi.Registry.getDesktop(0)
    apps = [describe(app) for app in desktop if app is not None]
    print(json.dumps(apps))


def focus(name, role):
    def heard(event):
        source = event.source
        if event.detail1 == 1 and source is not None and source.name == name and source.getRoleName() == role:
            print("focused", flush=True)
            pyatspi.Registry.stop()

    pyatspi.Registry.registerEventListener(heard, "object:state-changed:focused")
    GLib.idle_add(lambda: print("listening", flush=True) and False)
    pyatspi.Registry.start()


if __name__ == "__main__":
    if sys.argv[1:2] == ["tree"]:
        tree()
    elif sys.argv[1:2] == ["focus"] and len(sys.argv) == 4:
        focus(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
