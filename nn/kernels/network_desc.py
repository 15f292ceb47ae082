"""Reads nn/network.toml, the one description of the network's layout.

Used by gen_kernels.py (which writes the C++ side from it) and by the
training toolkit (which builds its network and blob export from it), so
that both read the same sizes, records and state buffers. Standard library
only (Python 3.11 or later for tomllib).
"""
import ast
import math
import os
import tomllib

DEFAULT_PATH = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                            "network.toml")

KINDS = ("conv", "linear", "gru", "gru_bias", "scale", "bias")
CONV_FIELDS = ("groups", "in", "out", "s0", "s1", "t0", "t1", "p0", "p1", "k0", "k1", "d0", "d1",
               "scratch")


class DescriptionError(ValueError):
    pass


def evaluate(expr, sizes, where):
    """A whole number from an int or an expression over `sizes` (+ - * /,
    parentheses, ceil16); a division that leaves a remainder is an error."""
    if isinstance(expr, bool) or not isinstance(expr, (int, str)):
        raise DescriptionError(f"{where}: {expr!r} is neither a number nor an expression")
    if isinstance(expr, int):
        return expr

    def walk(node):
        if isinstance(node, ast.Expression):
            return walk(node.body)
        if isinstance(node, ast.Constant) and isinstance(node.value, int):
            return node.value
        if isinstance(node, ast.Name):
            if node.id not in sizes:
                raise DescriptionError(f"{where}: unknown size '{node.id}' in '{expr}'")
            return sizes[node.id]
        if isinstance(node, ast.BinOp):
            a, b = walk(node.left), walk(node.right)
            if isinstance(node.op, ast.Add):
                return a + b
            if isinstance(node.op, ast.Sub):
                return a - b
            if isinstance(node.op, ast.Mult):
                return a * b
            if isinstance(node.op, ast.Div):
                if b == 0 or a % b:
                    raise DescriptionError(f"{where}: '{expr}' does not divide evenly ({a} / {b})")
                return a // b
        if (isinstance(node, ast.Call) and isinstance(node.func, ast.Name)
                and node.func.id == "ceil16" and len(node.args) == 1):
            return int(math.ceil(walk(node.args[0]) / 16) * 16)
        raise DescriptionError(f"{where}: cannot evaluate '{expr}'")

    try:
        tree = ast.parse(expr, mode="eval")
    except SyntaxError as e:
        raise DescriptionError(f"{where}: '{expr}': {e.msg}") from None
    return walk(tree)


class Record:
    def __init__(self, index, name, shape, kind, fan_in, conv):
        self.index, self.name, self.shape, self.kind = index, name, shape, kind
        self.fan_in, self.conv = fan_in, conv

    @property
    def length(self):
        return math.prod(self.shape)


class Network:
    """sizes (dict), records (list of Record, blob order), state (list of
    (name, floats, persistent, about) in layout order)."""

    def __init__(self, sizes, records, state):
        self.sizes, self.records, self.state = sizes, records, state
        self.by_name = {r.name: r for r in records}

    @property
    def weight_count(self):
        return sum(r.length for r in self.records)

    @property
    def blob_bytes(self):
        return 4 * len(self.records) + 4 * self.weight_count

    def lengths(self):
        return [r.length for r in self.records]


def _fan_in(r, sizes, where):
    if r["kind"] == "linear":
        return None  # inputs per group: shape[1]
    if r["kind"] == "gru":
        return None  # inputs per unit: shape[2]
    if "fan_in" in r:
        return evaluate(r["fan_in"], sizes, where + ".fan_in")
    if r["kind"] == "conv":
        raise DescriptionError(f"{where}: a conv record needs fan_in")
    return 0


def parse(text, origin="network.toml"):
    data = tomllib.loads(text)
    sizes = data.get("sizes", {})
    for k, v in sizes.items():
        if not isinstance(v, int) or v < 1:
            raise DescriptionError(f"{origin}: size '{k}' must be a positive whole number")
    records, seen = [], set()
    for i, r in enumerate(data.get("record", [])):
        where = f"{origin}: record {i} ({r.get('name', '?')})"
        name = r.get("name")
        if not isinstance(name, str) or not name.isidentifier() or name in seen:
            raise DescriptionError(f"{where}: needs a unique identifier as its name")
        seen.add(name)
        if r.get("kind") not in KINDS:
            raise DescriptionError(f"{where}: kind must be one of {', '.join(KINDS)}")
        shape = [evaluate(d, sizes, where + ".shape") for d in r.get("shape", [])]
        if not shape or min(shape) < 1:
            raise DescriptionError(f"{where}: shape must be positive numbers")
        conv = None
        if "conv" in r:
            conv = [evaluate(d, sizes, where + ".conv") for d in r["conv"]]
            if len(conv) != len(CONV_FIELDS):
                raise DescriptionError(f"{where}: conv needs {len(CONV_FIELDS)} entries")
            g, ci, co, _, _, _, _, _, _, k0, k1 = conv[:11]
            if g * co * ci * k0 * k1 != math.prod(shape):
                raise DescriptionError(f"{where}: conv geometry does not match the shape")
        fan = _fan_in(r, sizes, where)
        if fan is None:
            fan = shape[1] if r["kind"] == "linear" else shape[2]
        records.append(Record(i, name, shape, r["kind"], fan, conv))
    state, seen = [], set()
    for s in data.get("state", []):
        where = f"{origin}: state buffer {s.get('name', '?')}"
        if not isinstance(s.get("name"), str) or s["name"] in seen:
            raise DescriptionError(f"{where}: needs a unique name")
        seen.add(s["name"])
        state.append((s["name"], evaluate(s.get("floats"), sizes, where), bool(s.get("persistent")),
                      s.get("about", "")))
    persistent = [p for _, _, p, _ in state]
    if persistent != sorted(persistent, reverse=True):
        raise DescriptionError(f"{origin}: persistent state buffers must come first")
    return Network(sizes, records, state)


def load(path=None):
    path = path or DEFAULT_PATH
    with open(path, "rb") as f:
        return parse(f.read().decode("utf-8"), os.path.basename(path))


FRAME_PATH = os.path.join(os.path.dirname(DEFAULT_PATH), "..", "engine", "frame.toml")


def _to_float32(v):
    import struct
    return struct.unpack("<f", struct.pack("<f", v))[0]


def load_frame(path=None):
    """engine/frame.toml: {"whole": {...}, "float": {...} (each value rounded
    to float32, expressions over pi evaluated first), "double": {...},
    "table": {...}, "limiter": {...}}."""
    with open(path or FRAME_PATH, "rb") as f:
        data = tomllib.load(f)
    floats = {}
    for k, v in data.get("float", {}).items():
        if isinstance(v, str):
            tree = ast.parse(v, mode="eval")
            names = {n.id for n in ast.walk(tree) if isinstance(n, ast.Name)}
            if names - {"pi"}:
                raise DescriptionError(f"frame.toml: float {k}: unknown names {names - {'pi'}}")
            v = eval(compile(tree, k, "eval"), {"__builtins__": {}}, {"pi": math.pi})
        floats[k] = _to_float32(float(v))
    data["float"] = floats
    return data
