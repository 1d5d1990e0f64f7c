from typing import Optional

import numpy as np
import numpy.typing as npt

__version__: str

def enhance(
    image: npt.NDArray[np.uint8],
    strength: int = 100,
    keep_colour: bool = False,
    look: None = None,
    threads: Optional[int] = None,
) -> npt.NDArray[np.uint8]: ...
