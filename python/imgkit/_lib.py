"""The C library through ctypes: loading, prototypes, and the one lock every call takes.

The library keeps process-wide settings (decode size, reduction, quality) and is not made for
calls from two threads at once, so every call into it goes through `LOCK`; settings a call
needs are set and restored inside the same locked region.
"""

import ctypes
import ctypes.util
import os
import threading

LOCK = threading.RLock()

_SONAME = "libimgkit.so.5"
_PLATFORM_SONAME = "libimgplat.so.5"


def _load():
    """libimgkit from IMGKIT_LIBRARY (a file, or a folder holding it), else the loader's path."""
    explicit = os.environ.get("IMGKIT_LIBRARY")
    candidates = []
    if explicit:
        path = os.path.join(explicit, _SONAME) if os.path.isdir(explicit) else explicit
        candidates.append(path)
    candidates += [_SONAME, ctypes.util.find_library("imgkit")]
    errors = []
    for path in candidates:
        if not path:
            continue
        folder = os.path.dirname(path)
        # The platform layer sits beside the library; load it first so that a library found
        # by path (not through the loader's cache) finds it too.
        platform = os.path.join(folder, _PLATFORM_SONAME) if folder else _PLATFORM_SONAME
        try:
            plat = ctypes.CDLL(platform, mode=ctypes.RTLD_GLOBAL)
        except OSError:
            plat = None
        try:
            lib = ctypes.CDLL(path, mode=ctypes.RTLD_GLOBAL)
            return lib, plat or lib
        except OSError as e:
            errors.append(str(e))
    raise ImportError("imgkit: cannot load %s (set IMGKIT_LIBRARY to its path): %s"
                      % (_SONAME, "; ".join(errors) or "not found"))


lib, plat = _load()

c_int, c_int32, c_uint32, c_void_p, c_char_p, c_size_t = (
    ctypes.c_int, ctypes.c_int32, ctypes.c_uint32, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t)
P_INT32 = ctypes.POINTER(ctypes.c_int32)


def _proto(owner, name, restype, *argtypes):
    f = getattr(owner, name)
    f.restype = restype
    f.argtypes = list(argtypes)
    return f


IMG_decompress_bitmap = _proto(lib, "IMG_decompress_bitmap", c_int, c_char_p)
IMG_decompress_bitmap_mem_len = _proto(lib, "IMG_decompress_bitmap_mem_len", c_int, c_void_p, c_uint32, c_int32)
IMG_delete_bitmap = _proto(lib, "IMG_delete_bitmap", c_int, c_int)
IMG_bitmap_info = _proto(lib, "IMG_bitmap_info", c_int, c_int, P_INT32, P_INT32, P_INT32)
IMG_create_handle_keep = _proto(lib, "IMG_create_handle_keep", c_int, c_void_p)
IMG_error_string = _proto(lib, "IMG_error_string", c_char_p, c_int)
IMG_save_bitmap = _proto(lib, "IMG_save_bitmap", c_int, c_int, c_char_p, c_int32)
IMG_save_bitmap_size = _proto(lib, "IMG_save_bitmap_size", c_int, c_int, c_int32)
IMG_save_bitmap_mem_len = _proto(lib, "IMG_save_bitmap_mem_len", c_int, c_int, c_void_p, c_uint32, c_int32)
IMGLOW_get_filetype = _proto(lib, "IMGLOW_get_filetype", c_int, c_char_p)
IMGLOW_get_filetype_mem_len = _proto(lib, "IMGLOW_get_filetype_mem_len", c_int, c_void_p, c_uint32)
IMGLOW_get_pages = _proto(lib, "IMGLOW_get_pages", c_int, c_char_p)
IMGLOW_get_pages_mem_len = _proto(lib, "IMGLOW_get_pages_mem_len", c_int, c_void_p, c_uint32)
IMGLOW_set_decompsize = _proto(lib, "IMGLOW_set_decompsize", c_int, c_int32, c_int32)
IMGLOW_set_decomp_reduction = _proto(lib, "IMGLOW_set_decomp_reduction", c_int, c_int32)
IMGLOW_set_comp_quality = _proto(lib, "IMGLOW_set_comp_quality", c_int, c_int32)
IMG_set_gamma = _proto(lib, "IMG_set_gamma", c_int, c_int, c_uint32)
IMG_set_lut = _proto(lib, "IMG_set_lut", c_int, c_int, c_int32, c_int32)
IMG_rotate_bitmap = _proto(lib, "IMG_rotate_bitmap", c_int, c_int, c_int32)
IMG_flip_bitmapx = _proto(lib, "IMG_flip_bitmapx", c_int, c_int)
IMG_flip_bitmapy = _proto(lib, "IMG_flip_bitmapy", c_int, c_int)
IMG_resize_bitmap = _proto(lib, "IMG_resize_bitmap", c_int, c_int, c_int32, c_int32)
IMG_resize_bitmap_interp = _proto(lib, "IMG_resize_bitmap_interp", c_int, c_int, c_int32, c_int32)
IMG_invert_bitmap = _proto(lib, "IMG_invert_bitmap", c_int, c_int)
IMG_sharpen_bitmap = _proto(lib, "IMG_sharpen_bitmap", c_int, c_int, c_int32)
IMG_process_bitmap = _proto(lib, "IMG_process_bitmap", c_int, c_int, c_int32, c_void_p)
IMG_color_gray = _proto(lib, "IMG_color_gray", c_int, c_int)
IMG_bayer_mono = _proto(lib, "IMG_bayer_mono", c_int, c_int)
IMG_halftone_mono = _proto(lib, "IMG_halftone_mono", c_int, c_int)
IMG_diffusion_mono = _proto(lib, "IMG_diffusion_mono", c_int, c_int)
IMG_bayer_color = _proto(lib, "IMG_bayer_color", c_int, c_int)
IMG_diffusion_color = _proto(lib, "IMG_diffusion_color", c_int, c_int)
IMG_popularity_color = _proto(lib, "IMG_popularity_color", c_int, c_int)
IMG_octree_color = _proto(lib, "IMG_octree_color", c_int, c_int, c_int32, c_void_p, c_int32)
IMG_octree_color_nearest = _proto(lib, "IMG_octree_color_nearest", c_int, c_int, c_int32, c_void_p, c_int32)
IMG_promote_8 = _proto(lib, "IMG_promote_8", c_int, c_int)
IMG_promote_24 = _proto(lib, "IMG_promote_24", c_int, c_int)

plat_global_alloc = _proto(plat, "plat_global_alloc", c_int32, c_size_t)
plat_global_lock = _proto(plat, "plat_global_lock", c_void_p, c_int32)
plat_global_unlock = _proto(plat, "plat_global_unlock", c_int, c_int32)
plat_global_free = _proto(plat, "plat_global_free", c_int32, c_int32)
plat_global_size = _proto(plat, "plat_global_size", c_size_t, c_int32)
