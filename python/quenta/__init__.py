from . import _quenta
from ._quenta import __version__, enhance, enhance_file

__doc__ = _quenta.__doc__
__all__ = ["enhance", "enhance_file", "__version__"]
