import os
from typing import Optional, TypeVar, Union

import numpy as np
import numpy.typing as npt

__version__: str

_Samples = TypeVar("_Samples", np.uint8, np.uint16)
_Path = Union[str, bytes, os.PathLike]

def enhance(
    image: npt.NDArray[_Samples],
    strength: int = 100,
    keep_colour: bool = False,
    look: None = None,
    threads: Optional[int] = None,
) -> npt.NDArray[_Samples]: ...
def enhance_file(
    input: _Path,
    output: _Path,
    *,
    strength: int = 100,
    keep_colour: bool = False,
    quality: int = 92,
    png_compression: Optional[int] = None,
    depth: int = 16,
    format: Optional[str] = None,
    max_megapixels: float = 600,
    threads: Optional[int] = None,
) -> None: ...
