"""imgkit for Python: read and write some thirty raster formats as NumPy arrays.

    import imgkit
    pixels = imgkit.imread("scan.pcx")              # (H, W) grey or (H, W, 3) RGB, uint8
    imgkit.imwrite("scan.png", pixels)
    with imgkit.open("fax.tif", page=2) as page:    # an Image: size, depth, palette, operations
        page.rotate(90).save("fax-page3.tif", format="tiff-g4")
    for page in imgkit.pages("fax.tif"):
        print(page.width, page.height)

Every negative status of the library raises `imgkit.Error` (with `.code` and the library's
text); a file that does not exist raises `FileNotFoundError`.
"""

import collections
import os
import tempfile

import numpy as np

from . import _lib
from ._lib import LOCK

__all__ = ["Error", "Image", "imread", "imwrite", "open", "pages", "identify", "formats",
           "TYPE_NAMES", "SAVE_CODES"]

# Type codes (also the save codes) and the library's names for them.
TYPE_NAMES = {
    0: "TIFF, uncompressed", 1: "Windows bitmap", 2: "PCX", 3: "Targa", 4: "GIF",
    5: "WordPerfect graphics", 6: "Windows metafile", 7: "TIFF, CCITT modified Huffman",
    8: "TIFF, CCITT group 3", 9: "TIFF, LZW", 10: "TIFF, CCITT group 4", 11: "DCX",
    12: "Windows bitmap, run-length encoded", 13: "JPEG", 14: "Encapsulated PostScript",
    15: "PICT", 16: "TIFF, PackBits", 17: "TIFF, CCITT group 3 two-dimensional",
    18: "CALS raster", 19: "LSD", 20: "X bitmap", 21: "MacPaint", 22: "GX2", 23: "KFX",
    24: "IOCA", 25: "Windows icon", 26: "IFF/ILBM", 27: "Windows clipboard file", 28: "GEM IMG",
    29: "BTR", 30: "Microsoft Paint", 31: "Dr. Halo CUT", 32: "Targa, 16-bit true colour",
    33: "raw CCITT group 3", 34: "raw CCITT group 4", 35: "X pixmap", 36: "X window dump",
    37: "Sun raster", 38: "Text", 39: "Photo CD", 40: "TIFF, JPEG", 41: "Photoshop", 42: "IMT",
    44: "PNG", 45: "TIFF, Deflate", 46: "PNM",
}

# Format names imwrite and save take, beside the file endings the library knows.
SAVE_CODES = {
    "tiff": 0, "tif": 0, "tiff-huffman": 7, "tiff-g3": 8, "tiff-lzw": 9, "tiff-g4": 10,
    "tiff-packbits": 16, "tiff-jpeg": 40, "tiff-deflate": 45, "bmp": 1, "bmp-rle": 12,
    "pcx": 2, "tga": 3, "targa": 3, "targa16": 32, "gif": 4, "wpg": 5, "wmf": 6, "dcx": 11,
    "jpeg": 13, "jpg": 13, "eps": 14, "pict": 15, "pct": 15, "cals": 18, "xbm": 20,
    "ico": 25, "icon": 25, "iff": 26, "ilbm": 26, "clp": 27, "btr": 29, "g3": 33, "g4": 34,
    "xpm": 35, "xwd": 36, "ras": 37, "sun": 37, "psd": 41, "imt": 42, "png": 44, "pnm": 46,
    "pbm": 46, "pgm": 46, "ppm": 46, "pam": 46,
}

# The library's settings as it starts; calls that change one put it back afterwards.
_DEFAULT_QUALITY = 50
_ERR_OPEN = -2


class Error(Exception):
    """A negative status of the library: `code` is the IMG_ERR_* value."""

    def __init__(self, code, what=""):
        text = _lib.IMG_error_string(code)
        self.code = code
        self.text = text.decode("ascii", "replace") if text else "error %d" % code
        super().__init__("%s%s (%d)" % (what + ": " if what else "", self.text, code))


def _check(code, what=""):
    if code < 0:
        raise Error(code, what)
    return code


def _source(source):
    """A path (str or os.PathLike) or the file's bytes (bytes-like or a binary file object)."""
    if isinstance(source, (str, os.PathLike)):
        path = os.fspath(source)
        if not os.path.exists(path):
            raise FileNotFoundError(2, "No such file or directory", path)
        return path, None
    if hasattr(source, "read"):
        return None, bytes(source.read())
    return None, bytes(source)


class _Settings:
    """Process-wide settings a call needs, set under the lock and put back on the way out."""

    def __init__(self, size=None, reduce=None, quality=None):
        self.size, self.reduce, self.quality = size, reduce, quality

    def __enter__(self):
        if self.size is not None:
            w, h = self.size
            _lib.IMGLOW_set_decompsize(int(w or 0), int(h or 0))
        if self.reduce is not None:
            _lib.IMGLOW_set_decomp_reduction(int(self.reduce))
        if self.quality is not None:
            _lib.IMGLOW_set_comp_quality(int(self.quality))
        return self

    def __exit__(self, *exc):
        if self.size is not None:
            _lib.IMGLOW_set_decompsize(0, 0)
        if self.reduce is not None:
            _lib.IMGLOW_set_decomp_reduction(0)
        if self.quality is not None:
            _lib.IMGLOW_set_comp_quality(_DEFAULT_QUALITY)
        return False


def _decode(source, page=0, size=None, reduce=None):
    """A new bitmap handle (the caller owns it); the lock must be held."""
    path, data = _source(source)
    with _Settings(size=size, reduce=reduce):
        if path is not None:
            if page == 0:
                handle = _lib.IMG_decompress_bitmap(os.fsencode(path))
            else:
                with builtins_open(path, "rb") as f:
                    data = f.read()
        if data is not None:
            buf = (ctypes_ubyte * max(len(data), 1)).from_buffer_copy(data or b"\0")
            handle = _lib.IMG_decompress_bitmap_mem_len(buf, len(data), int(page))
    if handle == _ERR_OPEN and path is not None and not os.access(path, os.R_OK):
        raise PermissionError(13, "Permission denied", path)
    return _check(handle, path or "image data")


def _stride(width, bits):
    return ((width * bits + 31) // 32) * 4


class _Dib:
    """The handle's packed DIB, locked for the duration of a with-block."""

    def __init__(self, handle):
        self.handle = handle

    def __enter__(self):
        w, h, b = _lib.c_int32(), _lib.c_int32(), _lib.c_int32()
        mem = _check(_lib.IMG_bitmap_info(self.handle, w, h, b), "bitmap")
        self.memory = mem
        self.width, self.height, self.bits = w.value, h.value, b.value
        self.pointer = _lib.plat_global_lock(mem)
        if not self.pointer:
            raise Error(-1, "bitmap memory")
        self.size = _lib.plat_global_size(mem)
        self.colours = 1 << self.bits if self.bits <= 8 else 0
        self.view = np.ctypeslib.as_array((ctypes_ubyte * self.size).from_address(self.pointer))
        return self

    def __exit__(self, *exc):
        _lib.plat_global_unlock(self.memory)
        return False

    def header(self):
        return self.view[:40]

    def palette(self):
        """(N, 3) RGB, or None for 24-bit images."""
        if not self.colours:
            return None
        quads = self.view[40:40 + 4 * self.colours].reshape(self.colours, 4)
        return np.ascontiguousarray(quads[:, 2::-1])

    def rows(self):
        """The rows top-down as an (H, stride) view (no copy)."""
        start = 40 + 4 * self.colours
        stride = _stride(self.width, self.bits)
        return self.view[start:start + stride * self.height].reshape(self.height, stride)[::-1]

    def resolution(self):
        h = self.view[:40].view("<i4")
        return int(h[6]), int(h[7])


def _indices(dib):
    rows = dib.rows()
    w = dib.width
    if dib.bits == 8:
        return np.ascontiguousarray(rows[:, :w])
    if dib.bits == 4:
        out = np.empty((dib.height, (w + 1) // 2 * 2), np.uint8)
        packed = rows[:, :(w + 1) // 2]
        out[:, 0::2] = packed >> 4
        out[:, 1::2] = packed & 15
        return out[:, :w]
    return np.unpackbits(rows, axis=1, count=w)


def _pixels(dib, palette=False):
    if dib.bits == 24:
        rows = dib.rows()[:, :dib.width * 3].reshape(dib.height, dib.width, 3)
        # One channel at a time: NumPy copies a reversed channel axis element by element,
        # several times slower than three strided plane copies.
        out = np.empty(rows.shape, np.uint8)
        out[..., 0] = rows[..., 2]
        out[..., 1] = rows[..., 1]
        out[..., 2] = rows[..., 0]
        return out
    idx = _indices(dib)
    pal = dib.palette()
    if palette:
        return idx, pal
    if np.all(pal[:, 0] == pal[:, 1]) and np.all(pal[:, 1] == pal[:, 2]):
        return pal[:, 0][idx]
    return pal[idx]


def _dib_bytes(array, palette=None, resolution=(0, 0)):
    """A packed DIB for an array: bool or (H, W) uint8 with a palette → indexed, (H, W) → 8-bit
    grey, (H, W, 3) → 24-bit."""
    a = np.asarray(array)
    if a.ndim == 3 and a.shape[2] == 4:
        a = a[:, :, :3]  # no alpha in a DIB
    if a.ndim not in (2, 3) or (a.ndim == 3 and a.shape[2] != 3):
        raise ValueError("imgkit: arrays are (H, W), (H, W, 3) or bool (H, W); got %r" % (a.shape,))
    h, w = a.shape[:2]
    if h < 1 or w < 1:
        raise ValueError("imgkit: an image needs at least one pixel")
    if a.dtype == np.bool_:
        bits, pal, idx = 1, np.array([[0, 0, 0], [255, 255, 255]], np.uint8), a.astype(np.uint8)
    elif a.ndim == 3:
        bits, pal, idx = 24, None, None
    else:
        if a.dtype != np.uint8:
            a = np.clip(a, 0, 255).astype(np.uint8)
        if palette is not None:
            pal = np.asarray(palette, np.uint8).reshape(-1, 3)
            bits = 1 if len(pal) <= 2 else 4 if len(pal) <= 16 else 8
            if len(pal) > 256:
                raise ValueError("imgkit: a palette holds at most 256 colours")
            if a.size and int(a.max()) >= len(pal):
                raise ValueError("imgkit: index %d outside the palette" % int(a.max()))
        else:
            bits, pal = 8, np.repeat(np.arange(256, dtype=np.uint8)[:, None], 3, axis=1)
        idx = a
    colours = 1 << bits if bits <= 8 else 0
    stride = _stride(w, bits)
    out = np.zeros(40 + 4 * colours + stride * h, np.uint8)
    header = out[:40]
    header[:4].view("<u4")[0] = 40
    header[4:12].view("<i4")[:] = (w, h)
    header[12:16].view("<u2")[:] = (1, bits)
    header[20:24].view("<u4")[0] = stride * h
    header[24:32].view("<i4")[:] = resolution
    if colours:
        quads = out[40:40 + 4 * colours].reshape(colours, 4)
        quads[:len(pal), 2::-1] = pal
    rows = out[40 + 4 * colours:].reshape(h, stride)[::-1]
    if bits == 24:
        rows[:, :w * 3].reshape(h, w, 3)[:] = np.asarray(a, np.uint8)[:, :, ::-1]
    elif bits == 8:
        rows[:, :w] = idx
    elif bits == 4:
        padded = np.zeros((h, (w + 1) // 2 * 2), np.uint8)
        padded[:, :w] = idx
        rows[:, :(w + 1) // 2] = padded[:, 0::2] << 4 | padded[:, 1::2]
    else:
        packed = np.packbits(idx.astype(bool), axis=1)
        rows[:, :packed.shape[1]] = packed
    return out


def _adopt(dib):
    """A new handle owning a copy of the packed DIB bytes; the lock must be held."""
    mem = _lib.plat_global_alloc(len(dib))
    if not mem:
        raise Error(-1, "bitmap memory")
    p = _lib.plat_global_lock(mem)
    ctypes_memmove(p, dib.ctypes.data, len(dib))
    handle = _lib.IMG_create_handle_keep(p)
    if handle < 0:
        _lib.plat_global_unlock(mem)
        _lib.plat_global_free(mem)
        raise Error(handle, "bitmap")
    return handle


def _save_code(target, format):
    if format is None:
        name = os.fspath(target) if isinstance(target, (str, os.PathLike)) else ""
        ending = os.path.splitext(name)[1].lower().lstrip(".")
        if ending in SAVE_CODES:
            return SAVE_CODES[ending]
        raise ValueError("imgkit: no format for %r; give format= (one of %s)"
                         % (name, ", ".join(sorted(SAVE_CODES))))
    if isinstance(format, int):
        return format
    key = str(format).lower()
    if key not in SAVE_CODES:
        raise ValueError("imgkit: unknown format %r; known: %s" % (format, ", ".join(sorted(SAVE_CODES))))
    return SAVE_CODES[key]


class Image:
    """One decoded image held by the library. Operations return new images; `close()` (or a
    with-block, or garbage collection) gives the library's memory back."""

    def __init__(self, handle):
        self._handle = handle
        with LOCK, _Dib(handle) as dib:
            self.width, self.height, self.bits = dib.width, dib.height, dib.bits
            self.resolution = dib.resolution()
            self.palette = dib.palette()
        self.format = None  # type code of the file it came from, when known
        self.pages = 1

    # ---- life
    def close(self):
        if self._handle is not None:
            with LOCK:
                _lib.IMG_delete_bitmap(self._handle)
            self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    def __repr__(self):
        return "<imgkit.Image %dx%d, %d bits>" % (self.width, self.height, self.bits)

    @property
    def handle(self):
        if self._handle is None:
            raise ValueError("imgkit: the image is closed")
        return self._handle

    # ---- making images
    @classmethod
    def from_numpy(cls, array, palette=None, resolution=(0, 0)):
        dib = _dib_bytes(array, palette, resolution)
        with LOCK:
            return cls(_adopt(dib))

    @classmethod
    def from_pil(cls, picture):
        mode = picture.mode
        if mode == "1":
            return cls.from_numpy(np.asarray(picture, bool))
        if mode == "P":
            pal = np.asarray(picture.getpalette()[:768], np.uint8).reshape(-1, 3)
            return cls.from_numpy(np.asarray(picture), palette=pal)
        if mode == "L":
            return cls.from_numpy(np.asarray(picture))
        return cls.from_numpy(np.asarray(picture.convert("RGB")))

    def copy(self):
        with LOCK, _Dib(self.handle) as dib:
            return Image(_adopt(np.array(dib.view[:dib.size])))

    # ---- pixels out
    def to_numpy(self, palette=False):
        with LOCK, _Dib(self.handle) as dib:
            return _pixels(dib, palette)

    __array__ = lambda self, dtype=None: self.to_numpy() if dtype is None else self.to_numpy().astype(dtype)

    def to_pil(self):
        from PIL import Image as PILImage  # only when asked for
        if self.bits <= 8:
            idx, pal = self.to_numpy(palette=True)
            picture = PILImage.fromarray(idx.astype(np.uint8), "P")
            picture.putpalette(pal.reshape(-1).tolist())
            return picture
        return PILImage.fromarray(self.to_numpy(), "RGB")

    # ---- saving
    def save(self, target, format=None, quality=None, append=False, brightness=0, contrast=0):
        """Writes the image to a path, or to a binary file object (format then required).
        Without append an existing file is replaced whole, and only once the new one is
        complete; with append, formats that take pages (TIFF, DCX) gain one."""
        code = _save_code(target, format)
        if not isinstance(target, (str, os.PathLike)):
            target.write(self.tobytes(code, quality=quality))
            return
        path = os.fspath(target)
        with LOCK, _Settings(quality=quality):
            _lib.IMG_set_lut(self.handle, int(contrast), int(brightness))
            try:
                if append:
                    _check(_lib.IMG_save_bitmap(self.handle, os.fsencode(path), code), path)
                    return
                folder = os.path.dirname(os.path.abspath(path))
                fd, temporary = tempfile.mkstemp(prefix=".imgkit-", dir=folder)
                os.close(fd)
                os.unlink(temporary)  # the library creates it afresh: nothing to append to
                try:
                    _check(_lib.IMG_save_bitmap(self.handle, os.fsencode(temporary), code), path)
                    if os.path.exists(path):
                        os.chmod(temporary, os.stat(path).st_mode & 0o7777)
                    os.replace(temporary, path)
                finally:
                    if os.path.exists(temporary):
                        os.unlink(temporary)
            finally:
                _lib.IMG_set_lut(self.handle, 0, 0)

    def tobytes(self, format, quality=None):
        """The file the image makes in a format, as bytes."""
        code = _save_code("", format)
        with LOCK, _Settings(quality=quality):
            size = _check(_lib.IMG_save_bitmap_size(self.handle, code), "save")
            buf = (ctypes_ubyte * max(size, 1))()
            n = _check(_lib.IMG_save_bitmap_mem_len(self.handle, buf, size, code), "save")
            return bytes(buf[:n])

    # ---- operations: each works on a copy and returns it
    def _derived(self, operation, *args):
        result = self.copy()
        try:
            with LOCK:
                _check(operation(result.handle, *args), operation.__name__)
                result.__init__(result._handle)
        except BaseException:
            result.close()
            raise
        return result

    def rotate(self, angle):
        """Clockwise by 90, 180 or 270 degrees."""
        if angle % 90:
            raise ValueError("imgkit: rotation is by 90, 180 or 270 degrees")
        if angle % 360 == 0:
            return self.copy()
        return self._derived(_lib.IMG_rotate_bitmap, int(angle % 360))

    def flip(self, direction="horizontal"):
        """'horizontal' mirrors left to right, 'vertical' top to bottom."""
        ops = {"horizontal": _lib.IMG_flip_bitmapx, "vertical": _lib.IMG_flip_bitmapy}
        if direction not in ops:
            raise ValueError("imgkit: flip is 'horizontal' or 'vertical'")
        return self._derived(ops[direction])

    def resize(self, width, height, smooth=False):
        op = _lib.IMG_resize_bitmap_interp if smooth else _lib.IMG_resize_bitmap
        return self._derived(op, int(width), int(height))

    def invert(self):
        return self._derived(_lib.IMG_invert_bitmap)

    def sharpen(self, amount=32):
        """Amounts are taken in steps of 16 up to 128."""
        return self._derived(_lib.IMG_sharpen_bitmap, max(16, min(int(amount), 128)))

    def smooth(self, amount=32):
        return self._derived(_lib.IMG_sharpen_bitmap, -max(0, min(int(amount), 128)))

    def grey(self):
        return self._derived(_lib.IMG_color_gray)

    def dither(self, method="diffusion", colour=False):
        """To 1 bit ('diffusion', 'bayer', 'halftone'), or with colour=True to the 16-colour
        palette ('bayer', 'diffusion')."""
        table = ({"bayer": _lib.IMG_bayer_color, "diffusion": _lib.IMG_diffusion_color} if colour else
                 {"diffusion": _lib.IMG_diffusion_mono, "bayer": _lib.IMG_bayer_mono,
                  "halftone": _lib.IMG_halftone_mono})
        if method not in table:
            raise ValueError("imgkit: dither methods: %s" % ", ".join(table))
        return self._derived(table[method])

    def reduce_colours(self, colours=256, method="octree", bits=8, mapping="nearest"):
        """To an adaptive palette: 'octree' (8–256 colours; mapping='nearest' refines the
        palette and maps each pixel to its nearest entry, mapping='tree' follows the octree as
        the library's original reduction does) or 'popularity' (256)."""
        if method == "popularity":
            return self._derived(_lib.IMG_popularity_color)
        if method != "octree":
            raise ValueError("imgkit: reduce_colours methods: octree, popularity")
        ops = {"nearest": _lib.IMG_octree_color_nearest, "tree": _lib.IMG_octree_color}
        if mapping not in ops:
            raise ValueError("imgkit: octree mappings: nearest, tree")
        return self._derived(ops[mapping], int(bits), None, int(colours))

    reduce_colors = reduce_colours

    def promote(self, bits=24):
        ops = {8: _lib.IMG_promote_8, 24: _lib.IMG_promote_24}
        if bits not in ops:
            raise ValueError("imgkit: promote to 8 or 24 bits")
        return self._derived(ops[bits])


# ---- module functions

def open(source, page=0, size=None, reduce=None):
    """An Image of one page of a file (path, bytes or binary file object). size=(w, h) scales
    while decoding (0 keeps the aspect); reduce=1/4/8 reduces colours while decoding."""
    path, data = _source(source)
    with LOCK:
        handle = _decode(path if path is not None else data, page, size, reduce)
        try:
            image = Image(handle)
            image.format, image.pages = _type_and_pages(path, data)
        except BaseException:
            _lib.IMG_delete_bitmap(handle)
            raise
    return image


def imread(source, page=0, palette=False, size=None, reduce=None):
    """The pixels of one page: (H, W) uint8 for grey and 1-bit images (0/255), (H, W, 3) RGB
    for colour; with palette=True, (indexes, palette) for images of 8 bits or fewer."""
    with LOCK:
        handle = _decode(source, page, size, reduce)
        try:
            with _Dib(handle) as dib:
                return _pixels(dib, palette)
        finally:
            _lib.IMG_delete_bitmap(handle)


def imwrite(target, array, format=None, quality=None, append=False, palette=None):
    """Writes an array (as imread gives them, or bool for 1 bit) in the format its ending or
    `format` names."""
    with Image.from_numpy(array, palette=palette) as image:
        image.save(target, format=format, quality=quality, append=append)


def _type_and_pages(path, data):
    if path is not None:
        return _lib.IMGLOW_get_filetype(os.fsencode(path)), max(_lib.IMGLOW_get_pages(os.fsencode(path)), 1)
    buf = (ctypes_ubyte * max(len(data), 1)).from_buffer_copy(data or b"\0")
    return (_lib.IMGLOW_get_filetype_mem_len(buf, len(data)),
            max(_lib.IMGLOW_get_pages_mem_len(buf, len(data)), 1))


Identity = collections.namedtuple("Identity", "code name pages")


def identify(source):
    """(type code, name, page count) of a file, read from its content."""
    path, data = _source(source)
    with LOCK:
        code, pages = _type_and_pages(path, data)
    _check(code, path or "image data")
    return Identity(code, TYPE_NAMES.get(code, "type %d" % code), pages)


def pages(source, **options):
    """Each page of a file as an Image, in order (closed when the loop moves on)."""
    path, data = _source(source)
    source = path if path is not None else data
    with LOCK:
        count = max(_type_and_pages(path, data)[1], 1)
    for page in range(count):
        with open(source, page=page, **options) as image:
            yield image


Format = collections.namedtuple("Format", "code name reads writes depths")


def _adopt_file(image, code):
    """A handle decoded from the file the image makes in a format."""
    data = image.tobytes(code)
    buf = (ctypes_ubyte * len(data)).from_buffer_copy(data)
    with LOCK:
        return _check(_lib.IMG_decompress_bitmap_mem_len(buf, len(data), 0), TYPE_NAMES.get(code, ""))


def formats():
    """Every type code: whether it reads, whether it writes and at which depths. Writing is
    asked of the library (the exact size a save would make), so it is what this build does."""
    samples = {1: np.zeros((8, 8), bool), 4: None, 8: np.zeros((8, 8), np.uint8),
               24: np.zeros((8, 8, 3), np.uint8)}
    images = {}
    try:
        for bits, array in samples.items():
            if array is None:
                images[bits] = Image.from_numpy(np.zeros((8, 8), np.uint8), palette=np.zeros((16, 3), np.uint8))
            else:
                images[bits] = Image.from_numpy(array)
        out = []
        for code, name in sorted(TYPE_NAMES.items()):
            depths = []
            with LOCK:
                for bits, image in images.items():
                    if _lib.IMG_save_bitmap_size(image.handle, code) > 0:
                        depths.append(bits)
            reads = None  # known only where a written file reads back
            if depths:
                with images[depths[-1]].copy() as probe:
                    try:
                        with Image(_adopt_file(probe, code)) as back:
                            reads = back.width == 8
                    except Error:
                        reads = False
            out.append(Format(code, name, reads, bool(depths), tuple(depths)))
        return out
    finally:
        for image in images.values():
            image.close()


# ctypes names used above, kept short
import builtins as _builtins  # noqa: E402
import ctypes as _ctypes  # noqa: E402

builtins_open = _builtins.open
ctypes_ubyte = _ctypes.c_ubyte
ctypes_memmove = _ctypes.memmove
