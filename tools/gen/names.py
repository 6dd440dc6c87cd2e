"""Names and hashes of generated code."""


def fnv_tag(text):
    """The 8-digit tag of a name: FNV-1a over its UTF-16LE bytes, the four result bytes least
    significant first, in upper-case hexadecimal."""
    h = 2166136261
    for b in text.encode("utf-16-le"):
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    return "".join("%02X" % ((h >> (8 * i)) & 0xFF) for i in range(4))


def namespace_of(managed_full_name):
    return managed_full_name.rsplit(".", 1)[0]


def short_of(full_name):
    return full_name.rsplit(".", 1)[1]


def python_full_name(managed_full_name):
    """Brelmo.Finance.Ofx.Bank.X -> brelmo.finance.ofx.bank.X"""
    ns, short = managed_full_name.rsplit(".", 1)
    return ns.lower() + "." + short


def entry_class(managed_full_name):
    """The managed class whose static methods serve a wrapped type."""
    ns, short = managed_full_name.rsplit(".", 1)
    segments = ".".join("WrpNs_" + part for part in ns.split("."))
    return "%s.WrpCs_%s_%s" % (segments, short[:8], fnv_tag(managed_full_name))


def c_ident(text):
    return "".join(ch if ch.isalnum() or ch == "_" else "_" for ch in text)
