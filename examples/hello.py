"""Imports the module on the runtime it finds and shows what it offers so far."""
import brelmo.finance as finance

print("brelmo.finance", finance.VERSION.view)
print("compatible with references from", finance._BACKWARD_COMPATIBILITY_THRESHOLD.view)
print("namespaces:", finance.ofx.__name__, finance.xbrl.__name__)
print("PyInstaller hook folders:")
for folder in finance.get_pyinstaller_hook_dirs():
    print("  " + folder)
