"""Builds an OFX request with a sign-on, a bank statement request and a 1099 tax form request,
saves it as OFX 2 and as OFX 1, loads both files back and prints what it read."""
import os
import tempfile

import brelmo.finance as finance

ofx = finance.ofx
bank, signon, tax1099 = ofx.bank, ofx.signon, ofx.tax1099


def build():
    fi = signon.FinancialInstitution()
    fi.organization = "Example Savings Bank"
    fi.financial_institution_id = "1001"
    sign_on = signon.SignonRequest()
    sign_on.client_date = "20240115093000.000[-5:EST]"
    sign_on.user_id = "jdoe"
    sign_on.user_password = "secret"
    sign_on.language = ofx.LanguageEnum.ENG
    sign_on.financial_institution = fi
    sign_on.app_id = "QWIN"
    sign_on.app_version = "2700"

    account = ofx.BankAccount()
    account.bank_id = "021000021"
    account.account_id = "1234567890"
    account.account_type = ofx.AccountEnum.CHECKING
    window = ofx.IncTransaction()
    window.start_date = "20240101"
    window.include = True
    statement = bank.StatementRequest()
    statement.bank_account_from = account
    statement.inc_transaction = window
    statement_request = bank.StatementTransactionRequest()
    statement_request.transaction_unique_id = "1001-stmt-0001"
    statement_request.statement_request = statement

    form = tax1099.Tax1099Request()
    form.recipient_id = "123-45-6789"
    form.tax_years = ["2022", "2023"]
    form_request = tax1099.Tax1099TransactionRequest()
    form_request.transaction_unique_id = "1001-1099-0001"
    form_request.tax_1099_request = form

    doc = ofx.OfxRequestDocument()
    doc.signon_request_message_set_v1 = ofx.SignonRequestMessageSetV1()
    doc.signon_request_message_set_v1.signon_request = sign_on
    doc.bank_request_message_set_v1 = ofx.BankRequestMessageSetV1()
    doc.bank_request_message_set_v1.statement_transaction_requests = [statement_request]
    doc.tax_1099_request_message_set_v1 = ofx.Tax1099RequestMessageSetV1()
    doc.tax_1099_request_message_set_v1.tax_1099_transaction_requests = [form_request]
    return doc


def show(doc):
    s = doc.signon_request_message_set_v1.signon_request
    print("  sign-on: user %s at %s (%s), language %s" % (s.user_id, s.financial_institution.organization,
                                                        s.financial_institution.financial_institution_id, s.language.name))
    for r in doc.bank_request_message_set_v1.statement_transaction_requests:
        a = r.statement_request.bank_account_from
        print("  statement request %s: %s account %s at %s, from %s" % (
            r.transaction_unique_id, a.account_type.name, a.account_id, a.bank_id,
            r.statement_request.inc_transaction.start_date))
    for r in doc.tax_1099_request_message_set_v1.tax_1099_transaction_requests:
        print("  1099 request %s for %s, years %s" % (r.transaction_unique_id, r.tax_1099_request.recipient_id,
                                                     ", ".join(r.tax_1099_request.tax_years)))
    print("  no loan request message set:", doc.loan_request_message_set_v1 is None)


def main():
    doc = build()
    folder = tempfile.mkdtemp(prefix="ofx-example-")
    for version in (ofx.OfxVersionEnum.V2X, ofx.OfxVersionEnum.V1X):
        path = os.path.join(folder, "request-%s.ofx" % version.name)
        doc.save(path, version)
        with open(path, "rb") as f:
            head = f.read().decode("utf-8").splitlines()[:2]
        print("%s (%d bytes), starting %r" % (path, os.path.getsize(path), head))
        show(ofx.OfxRequestDocument(path))
        os.unlink(path)
    os.rmdir(folder)


if __name__ == "__main__":
    main()
