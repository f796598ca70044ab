#!/usr/bin/python3
# Prints what a screen reader reads of one application through AT-SPI: one line per
# accessible object, "depth<TAB>role<TAB>name<TAB>text<TAB>value" (text: the object's
# text, value: its current value, each empty without one), and after each table one
# line per cell, "cell<TAB>row<TAB>column<TAB>name". Usage: atspi_dump.py APPLICATION
# Exits with 2 while the application is not on the bus yet.
import sys

import pyatspi


def field(text):
    return text.replace("\t", " ").replace("\n", " ")


def walk(node, depth, out):
    if node is None or depth > 60:
        return
    try:
        role, name = node.getRoleName(), node.name
    except Exception:
        return
    text = value = ""
    try:
        text = node.queryText().getText(0, -1)
    except Exception:
        pass
    try:
        value = str(node.queryValue().currentValue)
    except Exception:
        pass
    out.append("\t".join([str(depth), role, field(name), field(text), value]))
    if role == "table":
        try:
            table = node.queryTable()
            for row in range(table.nRows):
                for column in range(table.nColumns):
                    cell = table.getAccessibleAt(row, column)
                    out.append("\t".join(["cell", str(row), str(column), field(cell.name if cell else "")]))
        except Exception:
            pass
    for i in range(node.childCount):
        walk(node.getChildAtIndex(i), depth + 1, out)


def main():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.name == sys.argv[1]:
            out = []
            walk(app, 0, out)
            print("\n".join(out))
            return 0
    return 2


sys.exit(main())
