import sys
from pathlib import Path

# The tests import their NumPy reference as a plain module.
sys.path.insert(0, str(Path(__file__).parent))
