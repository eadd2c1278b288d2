import io
import os
import threading

import numpy as np
import pytest

import imgkit
from imgkit import _lib

try:
    from PIL import Image as PILImage
except ImportError:  # the comparisons with Pillow skip
    PILImage = None

needs_pil = pytest.mark.skipif(PILImage is None, reason="Pillow is not installed")
SAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "samples", "gradient.tif")


def live_blocks():
    _lib.plat.plat_global_live_blocks.restype = _lib.ctypes.c_long
    return _lib.plat.plat_global_live_blocks()


def colour_picture(h=23, w=37):
    y, x = np.mgrid[0:h, 0:w]
    return np.stack([x * 7 % 256, y * 11 % 256, (x ^ y) * 5 % 256], axis=2).astype(np.uint8)


def indexed_picture(colours, h=23, w=37):
    y, x = np.mgrid[0:h, 0:w]
    idx = ((x // 3 + y // 2) % colours).astype(np.uint8)
    pal = np.stack([np.arange(colours) * 255 // max(colours - 1, 1), np.arange(colours) * 37 % 256,
                    255 - np.arange(colours)], axis=1).astype(np.uint8)
    return idx, pal


def picture_for(bits):
    """An image of a depth and the RGB pixels it stands for."""
    if bits == 24:
        a = colour_picture()
        return imgkit.Image.from_numpy(a), a
    if bits == 1:
        idx, _ = indexed_picture(2)
        return imgkit.Image.from_numpy(idx.astype(bool)), np.repeat((idx * 255)[:, :, None], 3, axis=2)
    idx, pal = indexed_picture(16 if bits == 4 else 200)
    return imgkit.Image.from_numpy(idx, palette=pal), pal[idx]


def rgb(array):
    return np.repeat(array[:, :, None], 3, axis=2) if array.ndim == 2 else array


LOSSY = {13, 40}
# 16-bit Targa keeps five bits a channel; IMT records whole bytes a row, so its width is cut to
# a multiple of 8.
KEPT_BITS = {32: 0xF8}
WIDTH_KEPT = {42: lambda w: w // 8 * 8}
# Writers that keep the picture but not the depth's palette (GIF pads, PCX/PNM grey paths, ...)
# are still exact in RGB; the lossy ones are compared loosely.
ROUND_TRIPS = [(f.code, bits) for f in imgkit.formats() if f.writes and f.reads for bits in f.depths]


@pytest.mark.parametrize("code,bits", ROUND_TRIPS)
def test_every_writable_format_round_trips(code, bits):
    image, expected = picture_for(bits)
    with image:
        data = image.tobytes(code)
    got = rgb(imgkit.imread(data))
    expected = expected[:, :WIDTH_KEPT.get(code, lambda w: w)(expected.shape[1])] & KEPT_BITS.get(code, 0xFF)
    got = got & KEPT_BITS.get(code, 0xFF)
    assert got.shape == expected.shape
    if code in LOSSY:
        # Sharp-edged test pictures at the default quality: a broken coder is far further off.
        assert np.abs(got.astype(int) - expected.astype(int)).mean() < 20
    else:
        assert np.array_equal(got, expected), imgkit.TYPE_NAMES[code]


@needs_pil
@pytest.mark.parametrize("mode,ending", [("RGB", "png"), ("L", "png"), ("P", "png"), ("1", "png"),
                                         ("RGB", "bmp"), ("P", "bmp"), ("RGB", "tif"), ("L", "tif"),
                                         ("1", "tif"), ("P", "gif"), ("RGB", "ppm"), ("L", "pgm"),
                                         ("RGB", "tga"), ("RGB", "pcx")])
def test_arrays_equal_pillows_reading(tmp_path, mode, ending):
    picture = PILImage.fromarray(colour_picture())
    picture = picture.convert(mode) if mode != "P" else picture.quantize(64)
    path = tmp_path / ("p." + ending)
    picture.save(path)
    ours = rgb(imgkit.imread(path))
    theirs = np.asarray(PILImage.open(path).convert("RGB"))
    assert np.array_equal(ours, theirs)


@needs_pil
def test_pil_images_go_both_ways():
    picture = PILImage.fromarray(colour_picture()).quantize(20)
    with imgkit.Image.from_pil(picture) as image:
        assert image.bits == 8
        back = image.to_pil()
    assert np.array_equal(np.asarray(back.convert("RGB")), np.asarray(picture.convert("RGB")))


def test_shapes_and_palettes():
    idx, pal = indexed_picture(16)
    with imgkit.Image.from_numpy(idx, palette=pal) as image:
        data = image.tobytes("bmp")
    got_idx, got_pal = imgkit.imread(data, palette=True)
    assert np.array_equal(got_pal[got_idx], pal[idx])
    grey = (np.arange(37 * 23).reshape(23, 37) % 256).astype(np.uint8)
    assert imgkit.imread(imgkit.Image.from_numpy(grey).tobytes("png")).shape == (23, 37)
    mono = imgkit.imread(imgkit.Image.from_numpy(grey > 100).tobytes("pbm"))
    assert set(np.unique(mono)) <= {0, 255} and mono.shape == (23, 37)


def test_operations_return_new_images_and_leave_the_source():
    a = colour_picture()
    with imgkit.Image.from_numpy(a) as image:
        with image.rotate(90) as turned:
            assert (turned.width, turned.height) == (23, 37)
            assert np.array_equal(turned.to_numpy(), np.rot90(a, -1))
        with image.flip("horizontal") as mirrored:
            assert np.array_equal(mirrored.to_numpy(), a[:, ::-1])
        with image.flip("vertical") as flipped:
            assert np.array_equal(flipped.to_numpy(), a[::-1])
        with image.invert() as inverted:
            assert np.array_equal(inverted.to_numpy(), 255 - a)
        with image.resize(74, 46) as bigger:
            assert bigger.to_numpy().shape == (46, 74, 3)
        for op in (image.grey, image.dither, image.reduce_colours, image.sharpen, image.smooth):
            with op() as result:
                assert (result.width, result.height) == (37, 23)
        with image.reduce_colours(16, bits=4) as few:
            assert few.bits == 4
        # The nearest mapping is the default and never worse than the tree walk.
        err = {m: np.abs(image.reduce_colours(64, mapping=m).to_numpy().astype(int) - a).mean()
               for m in ("nearest", "tree")}
        assert err["nearest"] <= err["tree"]
        assert np.array_equal(image.to_numpy(), a)


def test_errors_are_exceptions(tmp_path):
    with pytest.raises(FileNotFoundError):
        imgkit.imread(tmp_path / "missing.png")
    with pytest.raises(imgkit.Error) as e:
        imgkit.imread(b"this is not an image file at all")
    assert e.value.code == -7 and e.value.text
    with pytest.raises(imgkit.Error) as e:
        imgkit.imread(SAMPLE, page=5)
    assert e.value.code == -11
    with pytest.raises(imgkit.Error) as e:
        imgkit.imwrite(tmp_path / "x.gif", colour_picture())
    assert e.value.code == -21, "GIF takes palette images only"
    with pytest.raises(ValueError):
        imgkit.imwrite(tmp_path / "x.unknown", colour_picture())


def test_no_memory_is_left_behind_after_errors(tmp_path):
    before = live_blocks()
    for _ in range(3):
        with pytest.raises(imgkit.Error):
            imgkit.imwrite(tmp_path / "x.gif", colour_picture())
        with pytest.raises(imgkit.Error):
            imgkit.imread(SAMPLE, page=9)
        with imgkit.open(SAMPLE) as image:
            with pytest.raises(imgkit.Error):
                image.dither(colour=True).rotate(90).resize(0, 0)
    assert live_blocks() == before


def test_a_failed_save_leaves_the_old_file(tmp_path):
    path = tmp_path / "keep.gif"
    path.write_bytes(b"old contents")
    with pytest.raises(imgkit.Error):
        imgkit.imwrite(path, colour_picture())
    assert path.read_bytes() == b"old contents"
    assert os.listdir(tmp_path) == ["keep.gif"]


def test_settings_do_not_leak_between_calls():
    small = imgkit.imread(SAMPLE, size=(24, 16))
    assert small.shape[:2] == (16, 24)
    assert imgkit.imread(SAMPLE).shape[:2] == (64, 96)
    assert imgkit.open(SAMPLE, reduce=8).bits == 8
    assert imgkit.open(SAMPLE).bits == 24
    with imgkit.Image.from_numpy(colour_picture()) as image:
        plain = image.tobytes("jpeg")
        assert image.tobytes("jpeg", quality=5) != plain
        assert image.tobytes("jpeg") == plain


def test_pages_identify_and_appending(tmp_path):
    path = tmp_path / "book.tif"
    for page in range(3):
        imgkit.imwrite(path, np.full((10, 12), page * 100, np.uint8), append=page > 0)
    ident = imgkit.identify(path)
    assert ident.pages == 3 and ident.name.startswith("TIFF")
    levels = [int(p.to_numpy()[0, 0]) for p in imgkit.pages(path)]
    assert levels == [0, 100, 200]
    imgkit.imwrite(path, np.zeros((4, 4), np.uint8))
    assert imgkit.identify(path).pages == 1, "a plain write replaces the file"


def test_file_objects_and_bytes():
    with open(SAMPLE, "rb") as f:
        from_file = imgkit.imread(f)
    assert np.array_equal(from_file, imgkit.imread(SAMPLE))
    buf = io.BytesIO()
    with imgkit.Image.from_numpy(from_file) as image:
        image.save(buf, format="png")
    assert np.array_equal(imgkit.imread(buf.getvalue()), from_file)


def test_two_threads_decode_at_once(tmp_path):
    files = {}
    for n in range(2):
        a = np.roll(colour_picture(120, 160), n * 17, axis=1)
        files[n] = (tmp_path / ("t%d.png" % n), a)
        imgkit.imwrite(files[n][0], a)
    failures = []

    def work(n):
        path, expected = files[n]
        for _ in range(40):
            size = (80, 60) if n else None
            got = imgkit.imread(path, size=size)
            if got.shape[:2] != ((60, 80) if n else (120, 160)):
                failures.append((n, got.shape))
            elif not n and not np.array_equal(got, expected):
                failures.append((n, "pixels"))

    threads = [threading.Thread(target=work, args=(n,)) for n in files]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures
