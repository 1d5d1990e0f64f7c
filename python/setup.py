"""The Python module quenta built from this checkout by the project's own CMake
build, for a virtual environment:

    python3 -m venv --system-site-packages .venv
    .venv/bin/pip install --no-build-isolation --no-index ./python

Offline: setuptools, wheel, pybind11 and NumPy come from Debian (scripts/setup
installs them; the environment sees them through --system-site-packages), and
the rest of the build is the project's (CMake, the compiler, its libraries)."""
import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent.parent
VERSION = re.search(r"project\(Quenta VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text()).group(1)


class CMakeBuild(build_ext):
    """The extension is the CMake target quenta_python, built for the Python that runs this."""

    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        jobs = os.environ.get("QUENTA_JOBS", str(os.cpu_count() or 1))
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        "-DQUENTA_BUILD_TESTS=OFF", "-DQUENTA_BUILD_BENCH=OFF",
                        "-DPython3_EXECUTABLE=" + sys.executable], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "quenta_python", "-j", jobs], check=True)
        built = next((build / "python" / "quenta").glob("_quenta*.so"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    name="quenta",
    version=VERSION,
    description="Contrast enhancement by adaptive local tone mapping, for NumPy arrays and image files",
    packages=["quenta"],
    package_data={"quenta": ["__init__.pyi", "py.typed"]},
    ext_modules=[Extension("quenta._quenta", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    install_requires=["numpy"],
    python_requires=">=3.9",
    zip_safe=False,
)
