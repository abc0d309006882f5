# Prints what the imaging library decodes from a JPEG 2000 file, as the bytes
# our reader gives: "width height has-alpha\n", then red, green, blue per
# pixel, then one opacity byte per pixel when there is an opacity channel.
# Deeper samples keep their top 8 bits (the library widens them to 16).
import sys
from PIL import Image

im = Image.open(sys.argv[1])
im.load()
if im.mode.startswith("I;16") or im.mode == "I":
    grey = bytes(min(v, 65535) >> 8 for v in im.getdata())
    rgb = bytes(b for v in grey for b in (v, v, v))
    alpha = b""
else:
    alpha = im.getchannel("A").tobytes() if im.mode in ("LA", "RGBA") else b""
    rgb = im.convert("RGB").tobytes()
with open(sys.argv[2], "wb") as out:
    out.write(b"%d %d %d\n" % (im.size[0], im.size[1], 1 if alpha else 0) + rgb + alpha)
