#!/usr/bin/python3
"""Makes a real-content test clip: a slow pan and zoom over a photograph, written as 8-bit 4:2:0 Y4M.

    bench/make_clip.py PHOTO OUT.y4m --size 1280x720 --frames 120

The camera starts on a window of the photo at the output's aspect ratio, pans across it and zooms
in by --zoom over the clip; every frame is resampled from the photo with a bicubic filter, so the
motion is sub-pixel and the texture stays that of the photograph. Colour conversion: full-range
BT.601 (PIL's YCbCr), chroma averaged over 2x2 pixels. Needs python3-pil and python3-numpy.
"""
import argparse
import sys

import numpy as np
from PIL import Image


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("photo")
    ap.add_argument("out")
    ap.add_argument("--size", default="1280x720", help="WxH of the clip (even sizes)")
    ap.add_argument("--frames", type=int, default=120)
    ap.add_argument("--fps", type=int, default=30)
    ap.add_argument("--zoom", type=float, default=1.35, help="zoom factor reached at the last frame")
    ap.add_argument("--pan", type=float, default=0.25, help="horizontal pan, as a fraction of the photo width")
    args = ap.parse_args()
    w, h = (int(v) for v in args.size.lower().split("x"))
    if w % 2 or h % 2:
        sys.exit("make_clip: the size must be even")
    photo = Image.open(args.photo).convert("RGB")
    pw, ph = photo.size
    # Largest window of the clip's aspect that leaves room for the pan.
    win_w = min(pw * (1 - args.pan), ph * w / h)
    win_h = win_w * h / w
    with open(args.out, "wb") as out:
        out.write(f"YUV4MPEG2 W{w} H{h} F{args.fps}:1 Ip A1:1 C420jpeg\n".encode())
        for f in range(args.frames):
            t = f / max(1, args.frames - 1)
            zoom = 1 + (args.zoom - 1) * t
            cw, ch = win_w / zoom, win_h / zoom
            cx = win_w / 2 + (pw - win_w) * t
            cy = ph / 2 + (ph - win_h) * 0.15 * np.sin(np.pi * t)
            box = (cx - cw / 2, cy - ch / 2, cx + cw / 2, cy + ch / 2)
            frame = photo.transform((w, h), Image.Transform.EXTENT, box, Image.Resampling.BICUBIC)
            ycc = np.asarray(frame.convert("YCbCr"), dtype=np.uint16)
            y = ycc[:, :, 0].astype(np.uint8)
            sub = ycc.reshape(h // 2, 2, w // 2, 2, 3).sum(axis=(1, 3))
            cb = ((sub[:, :, 1] + 2) // 4).astype(np.uint8)
            cr = ((sub[:, :, 2] + 2) // 4).astype(np.uint8)
            out.write(b"FRAME\n")
            out.write(y.tobytes())
            out.write(cb.tobytes())
            out.write(cr.tobytes())


if __name__ == "__main__":
    main()
