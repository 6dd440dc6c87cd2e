"""Imports the module on the runtime it finds, shows what it offers, and fills a small OFX record."""
import brelmo.finance as finance
from brelmo.finance import ofx

print("brelmo.finance", finance.VERSION.view)
print("compatible with references from", finance._BACKWARD_COMPATIBILITY_THRESHOLD.view)
print("namespaces:", ", ".join(sorted(m for m in dir(ofx) if isinstance(getattr(ofx, m), type(ofx)))))
print("PyInstaller hook folders:")
for folder in finance.get_pyinstaller_hook_dirs():
    print("  " + folder)

account = ofx.BankAccount()
account.bank_id = "021000021"
account.account_id = "1234567890"
account.account_type = ofx.AccountEnum.SAVINGS
info = ofx.BankAccountInfo()
info.bank_account_from = account
held = info.bank_account_from
print("account %s at %s (%s), held as %s" % (held.account_id, held.bank_id, held.account_type.name,
                                            type(held).__name__))
print("as its base:", ofx.AbstractAccount._cast_as(held).obj.get_type().full_name)
