"""The module installed from a checkout into a virtual environment by the one documented command, offline
(pip may use no index), and working there: in a copy of the checkout's files, so that the build pip makes
in the tree stays out of the one under test."""
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.mark.skipif(os.environ.get("QUENTA_SANITIZED") == "1", reason="the installed module is a plain build")
def test_pip_installs_the_module_into_a_virtual_environment(tmp_path):
    files = subprocess.run(["git", "-C", str(ROOT), "ls-files", "-z"], check=True, capture_output=True).stdout
    checkout = tmp_path / "checkout"
    for name in filter(None, files.decode().split("\0")):
        if name.startswith("third_party/") or not (ROOT / name).is_file():
            continue
        (checkout / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(ROOT / name, checkout / name)
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True, timeout=120)
    environment = dict(os.environ, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    environment.pop("PYTHONPATH", None)
    installed = subprocess.run([str(venv / "bin" / "pip"), "install", "--no-build-isolation", "--no-index",
                                str(checkout / "python")], capture_output=True, text=True, timeout=1200,
                               env=environment)
    assert installed.returncode == 0, installed.stdout[-3000:] + installed.stderr[-3000:]
    used = subprocess.run([str(venv / "bin" / "python"), "-c",
                           "import quenta, numpy; print(quenta.__file__); "
                           "print(quenta.enhance(numpy.full((90, 120, 3), 99, numpy.uint8)).shape)"],
                          capture_output=True, text=True, timeout=120, env=environment, cwd=tmp_path)
    assert used.returncode == 0, used.stderr
    where, shape = used.stdout.split("\n")[:2]
    assert where.startswith(str(venv)) and shape == "(90, 120, 3)"
    stub = pathlib.Path(where).parent / "__init__.pyi"
    assert stub.is_file() and (stub.parent / "py.typed").is_file()
