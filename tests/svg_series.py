#!/usr/bin/env python3
"""Reads an SVG picture of vandu_gcstat --plot and prints what the tests check.

Exits 1 with the parser's message if the file is not well-formed XML. Otherwise
prints, one per line: the root element, 'script' or 'external' for each script
element or reference outside the file, the title, then one line per
<g class="series">: its data-file, the number of points of its solid line and
of its dashed curve, its legend text and its tooltip (<title>), tab-separated;
and one line per <g class="row"> of a heat map: its data-file, its number of
coloured cells and its label ('-' when it has none), tab-separated.
"""
import sys
import xml.etree.ElementTree as ET

NS = "{http://www.w3.org/2000/svg}"


def points(element):
    return len(element.get("points", "").split()) if element is not None else 0


def main(path):
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError as error:
        print(f"not XML: {error}")
        return 1
    print(f"root {root.tag}")
    for element in root.iter():
        if element.tag == NS + "script":
            print("script")
        for name, value in element.attrib.items():
            if name.endswith("href") and not value.startswith("#"):
                print(f"external {value}")
            if name.startswith("on"):
                print(f"script {name}")
    for text in root.iter(NS + "text"):
        if text.get("class") == "title":
            print(f"title {text.text}")
    for group in root.iter(NS + "g"):
        if group.get("class") == "row":
            cells = len([r for r in group.iter(NS + "rect") if r.get("class") != "unread"])
            label = group.find(NS + "text")
            print(f"row\t{group.get('data-file')}\t{cells}\t{label.text if label is not None else '-'}")
            continue
        if group.get("class") != "series":
            continue
        share = normal = None
        for line in group.iter(NS + "polyline"):
            if line.get("class") == "share":
                share = line
            elif line.get("class") == "curve":
                normal = line
        legend = group.find(NS + "text")
        text = legend.text if legend is not None else ""
        tooltip = group.find(NS + "title")
        tip = tooltip.text if tooltip is not None else ""
        print(f"series\t{group.get('data-file')}\t{points(share)}\t{points(normal)}\t{text}\t{tip}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
