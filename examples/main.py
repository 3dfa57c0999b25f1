"""Sample program: shows the installed module."""
import _vorla_rs

print(f"_vorla_rs {_vorla_rs.__version__}")
