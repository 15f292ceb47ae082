"""pytest set-up for the toolkit's tests: the package and the shared helpers
(common.py) import from here, and torch uses the machine's two cores."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)

import torch  # noqa: E402

torch.set_num_threads(2)
