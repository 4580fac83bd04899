"""Small file helpers shared by the archive tests."""


def read_bytes(p):
    with open(p, "rb") as f:
        return f.read()


def read_text(p):
    with open(p) as f:
        return f.read()


def write_bytes(p, data):
    with open(p, "wb") as f:
        f.write(data)
