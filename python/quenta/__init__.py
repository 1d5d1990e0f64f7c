from . import _quenta
from ._quenta import __version__, enhance

__doc__ = _quenta.__doc__
__all__ = ["enhance", "__version__"]
