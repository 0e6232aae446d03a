// trust-ca.exe CA.der: makes the certificate authority in CA.der trusted by the Wine prefix it
// runs in, and by nothing else: it goes into the current user's "Root" store of that prefix.
// Certificates of the same subject from earlier runs are removed first, so the store holds one.
// Exit code 0 on success; otherwise 1 and a line on standard error.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: trust-ca CA.der\n");
    return 1;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<unsigned char> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (der.empty()) {
    std::fprintf(stderr, "trust-ca: cannot read %ls\n", argv[1]);
    return 1;
  }
  PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  if (!cert) {
    std::fprintf(stderr, "trust-ca: not a DER certificate: %ls\n", argv[1]);
    return 1;
  }
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (!store) {
    std::fprintf(stderr, "trust-ca: cannot open the Root store (error %lu)\n", GetLastError());
    CertFreeCertificateContext(cert);
    return 1;
  }
  // Earlier authorities of this name: CertDeleteCertificateFromStore frees the context it is given.
  for (;;) {
    PCCERT_CONTEXT old = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_NAME,
                                                    &cert->pCertInfo->Subject, nullptr);
    if (!old) break;
    if (!CertDeleteCertificateFromStore(old)) break;
  }
  const BOOL ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                                   CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  const DWORD err = GetLastError();
  CertFreeCertificateContext(cert);
  CertCloseStore(store, 0);
  if (!ok) {
    std::fprintf(stderr, "trust-ca: cannot add the certificate (error %lu)\n", err);
    return 1;
  }
  return 0;
}
