"""Helpers for the check functions of command-line case tables (check(root) -> message or None)."""


def all_of(*checks):
    """One check made of several: the first message wins."""
    def check(root):
        for c in checks:
            msg = c(root)
            if msg:
                return msg
        return None
    return check
