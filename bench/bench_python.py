"""imgkit.imread beside numpy.asarray(PIL.Image.open(...)) and imageio (when installed), on a
photo-like picture as JPEG, PNG and LZW TIFF that Pillow wrote. Outputs are compared before
timing; ours and the peer's reads alternate, and the ratio is the median of the pairs' ratios
(ours / peer, lower is better), printed as bench/run's result lines."""

import io
import os
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "python"))
import imgkit  # noqa: E402
from PIL import Image  # noqa: E402

try:
    import imageio  # noqa: E402
except ImportError:
    imageio = None

PAIRS = int(os.environ.get("IMGKIT_BENCH_PAIRS", "7"))


def photo(h=1500, w=2000):
    rng = np.random.default_rng(7)
    y, x = np.mgrid[0:h, 0:w].astype(np.float32)
    base = np.stack([128 + 100 * np.sin(x / 97) * np.cos(y / 131),
                     128 + 90 * np.sin((x + y) / 173), 128 + 80 * np.cos(x / 61 - y / 89)], axis=2)
    return np.clip(base + rng.normal(0, 6, base.shape), 0, 255).astype(np.uint8)


def median(v):
    v = sorted(v)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


def timed(f):
    a = time.perf_counter()
    f()
    return time.perf_counter() - a


def pair(work, peer, ours, theirs):
    ours(), theirs()
    a, b, r = [], [], []
    for _ in range(PAIRS):
        ta = timed(ours)
        tb = timed(theirs)
        a.append(ta), b.append(tb), r.append(ta / tb)
    print("result\t%s\t%.3f\t%s\t%.3f\t%.3f" % (work, median(a) * 1e3, peer, median(b) * 1e3, median(r)))


def main():
    folder = tempfile.mkdtemp()
    picture = Image.fromarray(photo())
    files = {}
    for name, options in (("jpg", {"quality": 90}), ("png", {}), ("tif", {"compression": "tiff_lzw"})):
        path = os.path.join(folder, "photo." + name)
        picture.save(path, **options)
        files[name] = path
    for name, path in files.items():
        ours = imgkit.imread(path)
        theirs = np.asarray(Image.open(path).convert("RGB"))
        # JPEG decoders differ in chroma upsampling and rounding: same picture, not same bytes.
        diff = np.abs(ours.astype(int) - theirs.astype(int)) if ours.shape == theirs.shape else None
        if diff is None or (diff.mean() > 2.5 if name == "jpg" else diff.max() > 0):
            sys.exit("bench_python: %s decodes differently from Pillow" % name)
        pair("python imread %s 2000x1500" % name, "Pillow", lambda: imgkit.imread(path),
             lambda: np.asarray(Image.open(path).convert("RGB")))
        if imageio is not None:
            pair("python imread %s 2000x1500" % name, "imageio", lambda: imgkit.imread(path),
                 lambda: np.asarray(imageio.imread(path)))
    for path in files.values():
        os.unlink(path)
    os.rmdir(folder)


if __name__ == "__main__":
    main()
