"""OFX request and response documents saved and loaded back through every kind of target, the
files they write, the files they refuse, and the errors of Python files they read and write."""
import io
import os
import unittest
import xml.dom.minidom
import xml.etree.ElementTree as ET

import brelmo.finance as finance

from document_support import KINDS, LIB, DocumentTest, RawFile, assert_file_names_refused, picture, small_changes

ofx = finance.ofx
V1, V2 = ofx.OfxVersionEnum.V1X, ofx.OfxVersionEnum.V2X
OFX_ERROR = "Proxy error(Brelmo.Finance.Ofx.OfxException): "


def request():
    """A request document with a value of every kind its classes have: strings (empty, with markup,
    line ends and characters beyond the BMP), bools, enumeration members, objects whose class is
    not the declared one, and lists of objects (with a null one), strings (with a null one) and
    enumeration members."""
    s = ofx.signon
    fi = s.FinancialInstitution()
    fi.organization = "Caf\u00e9 & <Co> \"quoted\" 'single'"
    fi.financial_institution_id = ""
    answer = s.MFAChallengeAnswer()
    answer.mfa_phrase_id = "MFA13"
    answer.mfa_phrase_answer = "  leading and trailing  \r\nsecond line\tend "
    sign_on = s.SignonRequest()
    sign_on.user_id = "user \U0001F600 \u4e2d"
    sign_on.generate_user_key = True
    sign_on.language = ofx.LanguageEnum.FRE
    sign_on.financial_institution = fi
    sign_on.mfa_challenge_answers = [answer, None]
    doc = ofx.OfxRequestDocument()
    doc.signon_request_message_set_v1 = ofx.SignonRequestMessageSetV1()
    doc.signon_request_message_set_v1.signon_request = sign_on

    account = ofx.BankAccount()
    account.bank_id = "021000021"
    account.account_type = ofx.AccountEnum.MONEYMRKT
    add = ofx.signup.ServiceAdd()
    add.account_to = account
    request = ofx.signup.AccountRequest()
    request.service_action = add
    request.service = ofx.signup.ServiceEnum.PRESSVC
    transaction = ofx.signup.AccountTransactionRequest()
    transaction.transaction_unique_id = "T-1"
    transaction.account_request = request
    doc.signup_request_message_set_v1 = ofx.SignupRequestMessageSetV1()
    doc.signup_request_message_set_v1.account_transaction_requests = [transaction]

    form = ofx.tax1099.Tax1099Request()
    form.tax_years = ["2023", "", None]
    form_request = ofx.tax1099.Tax1099TransactionRequest()
    form_request.tax_1099_request = form
    doc.tax_1099_request_message_set_v1 = ofx.Tax1099RequestMessageSetV1()
    doc.tax_1099_request_message_set_v1.tax_1099_transaction_requests = [form_request]

    delivery = ofx.billerdelivery
    listing = delivery.PresentmentListRequest()
    listing.bill_types = [delivery.BillTypeEnum.NOTICE, delivery.BillTypeEnum.BILL, delivery.BillTypeEnum.STATEMENT]
    listing.include_detail = True
    listing_request = delivery.PresentmentListTransactionRequest()
    listing_request.presentment_list_request = listing
    doc.presentment_delivery_request_message_set_v1 = ofx.PresentmentDeliveryRequestMessageSetV1()
    doc.presentment_delivery_request_message_set_v1.presentment_list_transaction_requests = [listing_request]
    return doc


def save_options(format_name):
    options = ofx.SaveOptions()
    options.save_format = getattr(ofx.SaveFormat, format_name)
    return options


class RoundTrips(DocumentTest):
    def test_every_kind_of_value_through_every_kind_of_target(self):
        doc = request()
        expected = picture(doc)
        for kind in KINDS:
            for how, arg in [("V2X", V2), ("V1X", V1), ("XML", save_options("XML")), ("SGML", save_options("SGML")),
                             ("no options", None)]:
                with self.subTest(kind=kind, how=how):
                    data, source = self.through(kind, lambda target: doc.save(target, arg))
                    self.assertEqual(data.startswith(b"OFXHEADER:100\n"), how in ("V1X", "SGML"))
                    loaded = source(ofx.OfxRequestDocument)
                    self.assertEqual(picture(loaded), expected)
                    # and saved again, the same bytes
                    self.assertEqual(self.through("io.BytesIO", lambda target: loaded.save(target, arg))[0], data)
                    del loaded
        del doc, arg

    def test_response_documents_and_load_options(self):
        doc = ofx.OfxResponseDocument()
        core = ofx.profile.MessageSetCore()
        core.languages = [ofx.LanguageEnum.ENG, ofx.LanguageEnum.SPA]
        core.version = "1"
        doc.signon_response_message_set_v1 = ofx.SignonResponseMessageSetV1()
        b = io.BytesIO()
        doc.save(b, V2)
        for load in (lambda: ofx.OfxResponseDocument(io.BytesIO(b.getvalue()), ofx.LoadOptions()),
                     lambda: ofx.OfxResponseDocument(stream=io.BytesIO(b.getvalue()), options=None)):
            self.assertEqual(picture(load()), picture(doc))
        self.assert_managed_error(lambda: ofx.OfxRequestDocument(io.BytesIO(b.getvalue())), OFX_ERROR,
                                  "expected the root element <OfxRequestDocument>, found <OfxResponseDocument>")


class WrittenFiles(DocumentTest):
    def test_the_files_are_well_formed_xml_under_their_headers(self):
        doc = request()
        v2, v1 = io.BytesIO(), io.BytesIO()
        doc.save(v2, V2)
        doc.save(v1, V1)
        parsed = xml.dom.minidom.parseString(v2.getvalue())
        (pi,) = [n for n in parsed.childNodes if n.nodeType == n.PROCESSING_INSTRUCTION_NODE]
        self.assertEqual((pi.target, pi.data),
                         ("OFX", 'OFXHEADER="200" VERSION="220" SECURITY="NONE" OLDFILEUID="NONE" NEWFILEUID="NONE"'))
        self.assertTrue(v2.getvalue().startswith(b'<?xml version="1.0" encoding="UTF-8" standalone="no"?>\n<?OFX '))
        header, body = v1.getvalue().decode("utf-8").split("\n\n", 1)
        self.assertEqual(header.split("\n"), ["OFXHEADER:100", "DATA:OFXSGML", "VERSION:102", "SECURITY:NONE",
                                              "ENCODING:UTF-8", "CHARSET:NONE", "COMPRESSION:NONE", "OLDFILEUID:NONE",
                                              "NEWFILEUID:NONE"])
        root = ET.fromstring(body)
        self.assertEqual(ET.tostring(root), ET.tostring(ET.fromstring(v2.getvalue())))
        # the shape: property elements by managed name, defaults left out, members by name, the
        # run-time class where it is not the declared one, <item> elements for lists
        sign_on = root.find("SignonRequestMessageSetV1/SignonRequest")
        self.assertEqual([e.tag for e in sign_on], ["UserId", "GenerateUserKey", "Language", "FinancialInstitution",
                                                    "MFAChallengeAnswers"])
        self.assertEqual(sign_on.find("Language").text, "FRE")
        self.assertEqual(sign_on.find("GenerateUserKey").text, "true")
        self.assertEqual(sign_on.find("FinancialInstitution/FinancialInstitutionId").text, None)   # ""
        self.assertEqual([i.attrib for i in sign_on.find("MFAChallengeAnswers")], [{}, {"null": "true"}])
        action = root.find(".//AccountRequest/ServiceAction")
        self.assertEqual(action.get("class"), "Brelmo.Finance.Ofx.Signup.ServiceAdd")
        self.assertEqual(action.find("AccountTo").get("class"), "Brelmo.Finance.Ofx.BankAccount")
        self.assertEqual([(i.text, i.attrib) for i in root.find(".//TaxYears")],
                         [("2023", {}), (None, {}), (None, {"null": "true"})])


class FileNames(DocumentTest):
    def test_names_no_file_can_have_are_refused(self):
        b = io.BytesIO()
        request().save(b, V2)
        empty = ofx.OfxRequestDocument()
        assert_file_names_refused(self, self.folder, b.getvalue(), [
            ("load", ofx.OfxRequestDocument),
            ("load with options", lambda name: ofx.OfxResponseDocument(name, ofx.LoadOptions())),
            ("save in a version", lambda name: empty.save(name, V1)),
            ("save with options", lambda name: empty.save(name, ofx.SaveOptions()))])

    def test_long_names_and_symbolic_links(self):
        """A save fits its temporary file into the folder's limit on names, and writes through
        symbolic links, keeping them; a save that fails leaves links, folders and files as they were."""
        doc = request()
        b = io.BytesIO()
        doc.save(b, V2)
        os.mkdir(self.path("sub"))
        with open(self.path("sub/old"), "wb") as f:
            f.write(b"before")
        links = [("link", "sub/old"), ("chain", self.path("link")), ("dangling", "sub/new"), ("to folder", "sub"),
                 ("into no folder", "none/file"), ("loop", "loop")]
        for link, to in links:
            os.symlink(to, self.path(link))
        emoji = "\U0001F600" * 63 + "abc"   # 255 bytes: the temporary name is cut inside a character
        for name, target, written in [("250 bytes", "a" * 250, "a" * 250), ("255 bytes", "b" * 255, "b" * 255),
                                      ("255 bytes of UTF-8", emoji, emoji), ("a link to a file", "link", "sub/old"),
                                      ("a link to a link", "chain", "sub/old"),
                                      ("a link to no file yet", "dangling", "sub/new")]:
            with self.subTest(case=name):
                doc.save(self.path(target), V2)
                doc.save(self.path(target), V2)   # over the file the first save made
                with open(self.path(written).encode("utf-8"), "rb") as f:
                    self.assertEqual(f.read(), b.getvalue())
        for target, text in [("c" * 256, "IOException): Could not write file '%s': File name too long."),
                             ("to folder", "IOException): Could not write file '%s': Is a directory."),
                             ("into no folder", "DirectoryNotFoundException): Could not create file '%s': No such file"),
                             ("loop", "IOException): Could not create file '%s': Too many levels of symbolic links.")]:
            with self.subTest(target=target):
                self.assert_managed_error(lambda: doc.save(self.path(target), V2), "Proxy error(System.IO.",
                                          text % self.path(target))
        self.assertEqual([(link, os.readlink(self.path(link))) for link, _ in links], links)
        self.assertEqual(sorted(os.listdir(self.folder.encode("utf-8"))),
                         sorted(n.encode("utf-8") for n in ["a" * 250, "b" * 255, emoji, "sub"] + [l for l, _ in links]))
        self.assertEqual(sorted(os.listdir(self.path("sub"))), ["new", "old"])

    def test_a_saved_file_keeps_its_permissions(self):
        doc = request()
        for mode in (0o600, 0o640, 0o755):
            with self.subTest(mode=oct(mode)):
                path = self.path("kept-%o" % mode)
                with open(path, "wb") as f:
                    f.write(b"before")
                os.chmod(path, mode)
                doc.save(path, V2)
                self.assertEqual(os.stat(path).st_mode & 0o7777, mode)
                with open(path, "rb") as f:
                    self.assertNotEqual(f.read(), b"before")


class Encodings(DocumentTest):
    def test_the_same_document_in_other_encodings(self):
        doc = ofx.OfxRequestDocument()
        doc.signon_request_message_set_v1 = ofx.SignonRequestMessageSetV1()
        doc.signon_request_message_set_v1.signon_request = ofx.signon.SignonRequest()
        doc.signon_request_message_set_v1.signon_request.user_id = "Ren\u00e9e"
        b = io.BytesIO()
        doc.save(b, V2)
        text = b.getvalue().decode("utf-8")
        body = text.split("\n", 2)[2].encode("cp1252")
        for name, data in [
            ("UTF-16", text.encode("utf-16")),
            ("ISO-8859-1", text.replace("UTF-8", "ISO-8859-1").encode("latin-1")),
            ("OFX 1, charset 1252", b"OFXHEADER:100\r\nDATA:OFXSGML\r\nVERSION:102\r\nENCODING:USASCII\r\n"
                                    b"CHARSET:1252\r\n\r\n" + body),
        ]:
            with self.subTest(encoding=name):
                self.assertEqual(picture(ofx.OfxRequestDocument(io.BytesIO(data))), picture(doc))


class DamagedFiles(DocumentTest):
    V2_HEAD = b'<?xml version="1.0" encoding="UTF-8"?>\n<?OFX OFXHEADER="200" VERSION="220"?>\n'
    V1_HEAD = b"OFXHEADER:100\nDATA:OFXSGML\nVERSION:102\n\n"

    def good(self):
        b = io.BytesIO()
        request().save(b, V2)
        return b.getvalue()

    def cases(self):
        good = self.good()
        doc = b"<OfxRequestDocument>%s</OfxRequestDocument>"
        deep = b"<SignonRequestMessageSetV1>" * 300
        return [
            ("empty", b"", "stream:1: expected an OFX header"),
            ("not OFX", b"hello\n", "stream:1: expected an OFX header"),
            ("truncated", good[:len(good) // 2], "stream:"),
            ("truncated header", b"OFXHEADER:100\nDATA:OFX", "stream:2: the OFX header does not end with a blank line"),
            ("malformed", self.V2_HEAD + b"<OfxRequestDocument><a></b></OfxRequestDocument>",
             "stream:3: Opening and ending tag mismatch"),
            ("wrong root", self.V2_HEAD + b"<OFX/>", "stream:3: expected the root element <OfxRequestDocument>, found <OFX>"),
            ("no instruction", b"<?xml version='1.0'?>\n" + doc % b"",
             "expected the OFX processing instruction <?OFX OFXHEADER=\"200\" ...?>"),
            ("OFX 1 header of another version", b"OFXHEADER:100\nDATA:OFXSGML\nVERSION:220\n\n" + doc % b"",
             "stream:3: expected an OFX 1 version"),
            ("unknown header line", b"OFXHEADER:100\nDATA:OFXSGML\nCOLOR:RED\n\n", "stream:3: expected an OFX header line"),
            ("SGML body", self.V1_HEAD + b"<OFX>\n<SIGNONMSGSRQV1>\n<SONRQ>\n<USERID>x\n</SONRQ>\n</OFX>\n",
             "stream:11: Premature end of data in tag SIGNONMSGSRQV1 line 6 (the body of an OFX 1 document is read as XML)"),
            ("wrong encoding", self.V2_HEAD + doc % b"<X>caf\xe9</X>",
             "stream:3: Input is not proper UTF-8"),
            ("unknown encoding", self.V2_HEAD.replace(b"UTF-8", b"X-NO-SUCH") + doc % b"", "stream:1: Unsupported encoding"),
            ("unknown property", self.V2_HEAD + doc % b"\n<Colour>red</Colour>",
             "stream:4: a Brelmo.Finance.Ofx.OfxRequestDocument has no property Colour"),
            ("property twice", self.V2_HEAD + doc % b"<SignonRequestMessageSetV1/><SignonRequestMessageSetV1/>",
             "the property SignonRequestMessageSetV1 is given twice"),
            ("bad bool", self.V2_HEAD + doc % b"<SignonRequestMessageSetV1><SignonRequest><GenerateUserKey>yes"
                                            b"</GenerateUserKey></SignonRequest></SignonRequestMessageSetV1>",
             "<GenerateUserKey> does not hold a bool (true or false): 'yes'"),
            ("bad member", self.V2_HEAD + doc % b"<SignonRequestMessageSetV1><SignonRequest><Language>KLINGON"
                                              b"</Language></SignonRequest></SignonRequestMessageSetV1>",
             "<Language> does not hold a member of Brelmo.Finance.Ofx.LanguageEnum: 'KLINGON'"),
            ("class of another kind", self.V2_HEAD + doc % b'<SignonRequestMessageSetV1 class="Brelmo.Finance.Ofx.BankAccount"/>',
             "names the class Brelmo.Finance.Ofx.BankAccount, which is not a Brelmo.Finance.Ofx.SignonRequestMessageSetV1"),
            ("text in an object", self.V2_HEAD + doc % b"stray text", "holds text"),
            ("document type", b'<?xml version="1.0"?>\n<!DOCTYPE r [<!ENTITY a "aaaaaaaaaa">'
                              b'<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]>\n' + self.V2_HEAD.split(b"\n")[1] + doc % b"&b;",
             "a document type declaration is not accepted"),
            ("too deep", self.V2_HEAD + doc % deep, "stream:3: the elements nest deeper than 256 levels, the most a document may nest"),
        ]

    def test_messages_say_why_in_the_files_own_terms(self):
        """Quoted text shows its control characters escaped, a limit of the parser is named as such
        (never with the parser's advice to lift it), and a blank line inside the header is a header
        error where it stands."""
        doc = b"<OfxRequestDocument/>"
        key = b"<SignonRequestMessageSetV1><SignonRequest><GenerateUserKey>%s</GenerateUserKey></SignonRequest></SignonRequestMessageSetV1>"
        cases = [
            (b"OFXHEADER:100\r\r\nDATA:OFXSGML\n\n", "stream:1: expected 'OFXHEADER:100', found 'OFXHEADER:100\\r'"),
            (b"OFXHEADER:100\nDATA:OFXSGML\nVERSION:102\nCOLOR\tRED\x01\\x\n\n",
             "stream:4: expected an OFX header line (NAME:VALUE), found 'COLOR\\tRED\\x01\\\\x'"),
            (b"OFXHEADER:100\nDATA:OFXSGML\nVERSION:\x7f02\n\n", "found 'VERSION:\\x7F02'"),
            (b"OFXHEADER:" + b"\xc3\xa9" * 100 + b"\n\n", "found 'OFXHEADER:" + "\xe9" * 35 + "...'"),
            (b"OFXHEADER:100\rDATA:OFXSGML\rVERSION:102\r\r" + doc,
             "stream:1: the OFX header does not end with a blank line (its lines end with a CR alone"),
            (self.V2_HEAD + b"<OfxRequestDocument>" + key % b"tr\nue" + b"</OfxRequestDocument>",
             "<GenerateUserKey> does not hold a bool (true or false): 'tr\\nue'"),
            (self.V1_HEAD + b"<OfxRequestDocument>" + b"<SignonRequestMessageSetV1>" * 300,
             "stream:5: the elements nest deeper than 256 levels, the most a document may nest"),
            (b"OFXHEADER:100\nDATA:OFXSGML\nVERSION:102\n\nSECURITY:NONE\n\n" + doc,
             "stream:4: the OFX header holds a blank line before its SECURITY line; a blank line ends the header"),
            (b"OFXHEADER:100\r\nDATA:OFXSGML\r\n\r\n\r\nVERSION:102\r\n\r\n" + doc,
             "stream:3: the OFX header holds a blank line before its VERSION line"),
        ]
        for data, message in cases:
            with self.subTest(data=data[:60]):
                text = self.assert_managed_error(lambda: ofx.OfxRequestDocument(io.BytesIO(data)), OFX_ERROR, message)
                self.assertNotIn("XML_PARSE_HUGE", text)
                self.assertFalse(any(c in text for c in "\r\n\t\x01\x7f"), text)
        # A blank line between the header and the body, however many, is not one inside the header.
        saved = io.BytesIO()
        request().save(saved, V1)
        head, body = saved.getvalue().split(b"\n\n", 1)
        self.assertEqual(picture(ofx.OfxRequestDocument(io.BytesIO(head + b"\n\n\n\n" + body))), picture(request()))

    def test_a_table_of_damaged_files_are_managed_errors(self):
        for name, data, message in self.cases():
            with self.subTest(case=name):
                self.assert_managed_error(lambda: ofx.OfxRequestDocument(io.BytesIO(data)), OFX_ERROR, message)

    def test_file_names_and_lines_in_messages(self):
        with open(self.path(), "wb") as f:
            f.write(self.V1_HEAD + b"<OfxRequestDocument>\n<Nope/>\n</OfxRequestDocument>\n")
        self.assert_managed_error(lambda: ofx.OfxRequestDocument(self.path()), OFX_ERROR,
                                  self.path() + ":6: a Brelmo.Finance.Ofx.OfxRequestDocument has no property Nope")
        with self.assertRaises(RuntimeError) as cm:
            ofx.OfxRequestDocument(self.path("missing.ofx"))
        self.assertIn("FileNotFoundException", str(cm.exception))

    def test_oversized_documents_are_refused(self):
        good = self.good()
        before = LIB.standin_document_limit(len(good) - 1)
        try:
            with open(self.path(), "wb") as f:
                f.write(good)
            message = "the document is %d bytes; documents over %d bytes are refused" % (len(good), len(good) - 1)
            self.assert_managed_error(lambda: ofx.OfxRequestDocument(io.BytesIO(good)), OFX_ERROR, "stream: " + message)
            self.assert_managed_error(lambda: ofx.OfxRequestDocument(self.path()), OFX_ERROR, self.path() + ": " + message)
            LIB.standin_document_limit(len(good))
            ofx.OfxRequestDocument(io.BytesIO(good))
        finally:
            LIB.standin_document_limit(before)


class WhatLoadsSaves(DocumentTest):
    """Small damaged documents: each is refused at load with its file and line, or loads, saves and
    loads again to the same objects (and the same bytes)."""
    HEAD = b'<?xml version="1.0" encoding="UTF-8"?>\n<?OFX OFXHEADER="200" VERSION="220"?>\n'
    SIGNON = (b"<OfxRequestDocument><SignonRequestMessageSetV1><SignonRequest>\n%s\n"
              b"</SignonRequest></SignonRequestMessageSetV1></OfxRequestDocument>")
    BANK = (b"<OfxRequestDocument><SignupRequestMessageSetV1><AccountTransactionRequests><item><AccountRequest>"
            b"<ServiceAction class='Brelmo.Finance.Ofx.Signup.ServiceAdd'><AccountTo class='Brelmo.Finance.Ofx.BankAccount'>"
            b"\n%s\n</AccountTo></ServiceAction>"
            b"</AccountRequest></item></AccountTransactionRequests></SignupRequestMessageSetV1></OfxRequestDocument>")
    BILLS = (b"<OfxRequestDocument><PresentmentDeliveryRequestMessageSetV1><PresentmentListTransactionRequests><item>"
             b"<PresentmentListRequest><BillTypes>\n%s\n</BillTypes></PresentmentListRequest></item>"
             b"</PresentmentListTransactionRequests></PresentmentDeliveryRequestMessageSetV1></OfxRequestDocument>")
    STATEMENT = (b"<OfxResponseDocument><BankResponseMessageSetV1><StatementTransactionResponses><item><StatementResponse>"
                 b"\n%s\n</StatementResponse></item></StatementTransactionResponses></BankResponseMessageSetV1>"
                 b"</OfxResponseDocument>")

    @staticmethod
    def save(doc, target):
        doc.save(target, V2)

    def test_a_table_of_damaged_documents(self):
        request, response = ofx.OfxRequestDocument, ofx.OfxResponseDocument

        def no_member(tag, enum, value):
            return "<%s> does not hold a member of Brelmo.Finance.Ofx.%s: '%s'" % (tag, enum, value)
        cases = [
            # enumeration values that name no member
            ("account type -1", request, self.BANK % b"<AccountType>-1</AccountType>", no_member("AccountType", "AccountEnum", -1)),
            ("account type -2**31", request, self.BANK % b"<AccountType>-2147483648</AccountType>",
             no_member("AccountType", "AccountEnum", -2 ** 31)),
            ("currency -1", response, self.STATEMENT % b"<Currency>-1</Currency>", no_member("Currency", "CurrencyEnum", -1)),
            ("currency -2**31", response, self.STATEMENT % b"<Currency>-2147483648</Currency>",
             no_member("Currency", "CurrencyEnum", -2 ** 31)),
            ("bill type item -1", request, self.BILLS % b"<item>NOTICE</item><item>-1</item>",
             no_member("item", "BillerDelivery.BillTypeEnum", -1)),
            ("bill type item -2**31", request, self.BILLS % b"<item>-2147483648</item>",
             no_member("item", "BillerDelivery.BillTypeEnum", -2 ** 31)),
            ("a member's name in other case", request, self.BANK % b"<AccountType>checking</AccountType>",
             no_member("AccountType", "AccountEnum", "checking")),
            # what loads
            ("a member by its number", request, self.BANK % b"<AccountType>1</AccountType>", None),
            ("a member by its name", response, self.STATEMENT % b"<Currency>EUR</Currency>", None),
            ("bill types by number", request, self.BILLS % b"<item>0</item><item>2</item>", None),
            ("no bill types", request, self.BILLS % b"", None),
            ("a blank string", request, self.SIGNON % b"<UserId>  </UserId>", None),
            ("a null object in a list", request, self.SIGNON % b"<MFAChallengeAnswers><item null='true'/></MFAChallengeAnswers>",
             None),
            ("the declared class named", request, self.SIGNON % b"<FinancialInstitution class='Brelmo.Finance.Ofx.Signon."
                                                                b"FinancialInstitution'/>", None),
        ]
        for name, cls, body, error in cases:
            with self.subTest(case=name):
                with open(self.path("in.ofx"), "wb") as f:
                    f.write(self.HEAD + body)
                if error:
                    self.assert_managed_error(lambda: cls(self.path("in.ofx")), OFX_ERROR, self.path("in.ofx") + ":4: " + error)
                    continue
                self.assert_saved(cls, self.save, picture, cls(self.path("in.ofx")))

    def test_every_small_change_of_a_saved_document(self):
        saved = io.BytesIO()
        request().save(saved, V2)
        for name, changed in small_changes(saved.getvalue(), [""], ["", "-1", "-2147483648"]):
            with self.subTest(change=name):
                self.assert_refused_or_saved(ofx.OfxRequestDocument, self.save, picture, changed, [])


class PythonFiles(DocumentTest):
    def test_errors_of_python_files_reach_python_as_they_are(self):
        doc = request()
        closed = io.BytesIO()
        closed.close()
        cases = [
            ("read raises", lambda: ofx.OfxRequestDocument(RawFile(fail_read=OSError(5, "disk on fire"))),
             OSError, "[Errno 5] disk on fire"),
            ("write raises", lambda: doc.save(RawFile(fail_write=OSError(28, "No space left on device")), V2),
             OSError, "[Errno 28] No space left on device"),
            ("load from a closed file", lambda: ofx.OfxRequestDocument(closed), ValueError, "I/O operation on closed file."),
            ("save to a closed file", lambda: doc.save(closed, V1), ValueError, "I/O operation on closed file."),
            ("a file that takes no bytes", lambda: doc.save(RawFile(take=0), V2), RuntimeError,
             "Proxy error(System.IO.IOException): The file accepted no bytes."),
        ]
        for name, call, error, text in cases:
            with self.subTest(case=name):
                with self.assertRaises(error) as cm:
                    call()
                self.assertEqual(str(cm.exception), text)
        short = RawFile(take=3)   # short writes: the rest is written on
        doc.save(short, V2)
        self.assertEqual(picture(ofx.OfxRequestDocument(io.BytesIO(bytes(short.data)))), picture(doc))

    def test_a_failed_save_leaves_no_file(self):
        doc = request()
        with open(self.path("kept.ofx"), "wb") as f:
            f.write(b"before")
        doc.signon_request_message_set_v1.signon_request.user_id = "bell \x07"
        for target, error in [(self.path("new.ofx"), "InvalidOperationException"),
                              (self.path("kept.ofx"), "InvalidOperationException"),
                              (self.path("no/such/folder.ofx"), "InvalidOperationException")]:
            with self.subTest(target=target):
                with self.assertRaises(RuntimeError) as cm:
                    doc.save(target, V2)
                self.assertIn(error, str(cm.exception))
                self.assertIn("SignonRequest.UserId holds a character that XML cannot carry (U+0007)", str(cm.exception))
        doc.signon_request_message_set_v1.signon_request.user_id = "fine"
        with self.assertRaises(RuntimeError) as cm:
            doc.save(self.path("no/such/folder.ofx"), V2)
        self.assertIn("DirectoryNotFoundException", str(cm.exception))
        self.assertEqual(sorted(os.listdir(self.folder)), ["kept.ofx"])
        with open(self.path("kept.ofx"), "rb") as f:
            self.assertEqual(f.read(), b"before")

    def test_versions_and_formats_that_are_not_written(self):
        doc = request()
        b = io.BytesIO()
        for arg, text in [(ofx.OfxVersionEnum.UNKOWN, "Proxy error(System.ArgumentException): The OFX version UNKOWN"),
                          (save_options("XLSX"), "Proxy error(System.NotSupportedException): OFX documents are saved as XML"
                                                 " or SGML (an OFX 1 header over an XML body); the format XLSX is not written."),
                          (save_options("PDF"), "the format PDF is not written"),
                          (save_options("CSV"), "the format CSV is not written")]:
            with self.subTest(arg=repr(arg)):
                with self.assertRaises(RuntimeError) as cm:
                    doc.save(b, arg)
                self.assertIn(text, str(cm.exception))
        self.assertEqual(b.getvalue(), b"")
        with self.assertRaises(RuntimeError) as cm:
            doc.save(None, V2)
        self.assertEqual(str(cm.exception),
                         "Proxy error(System.ArgumentNullException): Value cannot be null. (Parameter 'fileName')")
        doc.save(b, ofx.SaveOptions())   # a format never set: XML
        self.assertTrue(b.getvalue().startswith(b"<?xml"))


if __name__ == "__main__":
    unittest.main()
