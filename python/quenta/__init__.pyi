import os
from typing import Optional, TypeVar, Union

import numpy as np
import numpy.typing as npt

__version__: str

_Samples = TypeVar("_Samples", np.uint8, np.uint16)

def enhance(
    image: npt.NDArray[_Samples],
    strength: int = 100,
    keep_colour: bool = False,
    look: None = None,
    threads: Optional[int] = None,
) -> npt.NDArray[_Samples]: ...
