# The quenta command in a container, for the Kubernetes recipe in docs/archives.md.
# Build the package first, then the image from the repository's top folder:
#   scripts/package && podman build -t registry.example.org/quenta:latest -f Containerfile build-package
# (docker build works the same way). The base is the Debian release the package was built on.
# libgs-common, which the package only recommends, holds the standard CMYK profile that CMYK files
# without a profile of their own are converted through.
FROM docker.io/library/debian:bookworm-slim
COPY quenta_*.deb /tmp/
RUN apt-get update && apt-get install -y --no-install-recommends /tmp/quenta_*.deb libgs-common && rm -rf /var/lib/apt/lists/* /tmp/quenta_*.deb
RUN quenta --version
CMD ["quenta", "--help"]
