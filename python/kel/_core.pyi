# _core.pyi - type stub of kel._core, the compiled half of the kel package.
# Private: use kel.order, kel.fill, kel.analyse and kel.permute.
from typing import Optional, Tuple

import numpy as np

__version__: str
INFO_SIZE: int
STATUS_OK: int
STATUS_OK_BUT_JUMBLED: int
STATUS_OUT_OF_MEMORY: int
STATUS_INVALID_MATRIX: int
DEFAULT_GRAIN: int

class InvalidMatrixError(ValueError): ...

def order(col_start: np.ndarray, row_index: np.ndarray, dense_row: float,
          aggressive: bool, threads: Optional[int] = None,
          grain: int = 0) -> Tuple[int, np.ndarray, np.ndarray, np.ndarray]: ...
def compress(indptr: np.ndarray, indices: np.ndarray, n: int, bits: int,
             by_rows: bool) -> Tuple[np.ndarray, np.ndarray, bool]: ...
def fill(col_start: np.ndarray, row_index: np.ndarray,
         perm: Optional[np.ndarray]) -> Tuple[float, float, float, float, float]: ...
def analyse(col_start: np.ndarray, row_index: np.ndarray,
            perm: Optional[np.ndarray]
            ) -> Tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]: ...
def permute(col_start: np.ndarray, row_index: np.ndarray,
            perm: np.ndarray) -> Tuple[np.ndarray, np.ndarray]: ...
