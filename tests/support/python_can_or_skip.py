"""python-can with its socketcand interface, for the tests that speak to canhub as an independent
client: `from python_can_or_skip import can`. Without python-can or that interface the test
exits 77 (skipped) with the reason; nothing else skips it.
"""
import logging
import sys

try:
    import can
    from can.interfaces.socketcand import SocketCanDaemonBus  # noqa: F401
except ImportError as error:
    print(f"SKIP: python-can with the socketcand interface is not available: {error}")
    sys.exit(77)

# python-can's socketcand client logs a warning for every separator byte it skips.
logging.getLogger("can").setLevel(logging.ERROR)

__all__ = ["can"]
