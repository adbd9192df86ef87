#!/usr/bin/python3
# Renders resources/icons/tessarond-sql.svg into the hicolor PNGs that the
# .desktop file and the window use. Run by hand after changing the drawing:
#   /usr/bin/python3 tools/icons/render.py
import os
import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "icons")
source = os.path.join(root, "tessarond-sql.svg")
for size in (16, 24, 32, 48, 64, 128, 256):
    folder = os.path.join(root, "hicolor", f"{size}x{size}", "apps")
    os.makedirs(folder, exist_ok=True)
    pixbuf = GdkPixbuf.Pixbuf.new_from_file_at_size(source, size, size)
    pixbuf.savev(os.path.join(folder, "com.tessarond.sql.png"), "png", [], [])
