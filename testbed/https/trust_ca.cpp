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

namespace {

// The current user's "Root" system store; with `registry_only` just the part the registry
// holds, where Wine keeps deletions (in the whole store it forgets them).
HCERTSTORE open_root(bool registry_only) {
  return CertOpenStore(registry_only ? CERT_STORE_PROV_SYSTEM_REGISTRY_W : CERT_STORE_PROV_SYSTEM_W, 0, 0,
                       CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
}

}  // namespace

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
  // Earlier authorities of this name go first, in a store opened for that alone: Wine writes
  // deletions when the store is closed, and a deletion and an addition in one opening can
  // remove the addition instead.
  HCERTSTORE store = open_root(true);
  if (!store) {
    std::fprintf(stderr, "trust-ca: cannot open the Root store (error %lu)\n", GetLastError());
    CertFreeCertificateContext(cert);
    return 1;
  }
  for (;;) {  // CertDeleteCertificateFromStore frees the context it is given
    PCCERT_CONTEXT old = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_NAME,
                                                    &cert->pCertInfo->Subject, nullptr);
    if (!old || !CertDeleteCertificateFromStore(old)) break;
  }
  CertCloseStore(store, 0);

  store = open_root(false);
  const BOOL ok = store && CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                            static_cast<DWORD>(der.size()),
                                                            CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  const DWORD err = GetLastError();
  CertFreeCertificateContext(cert);
  if (store) CertCloseStore(store, 0);
  if (!ok) {
    std::fprintf(stderr, "trust-ca: cannot add the certificate (error %lu)\n", err);
    return 1;
  }
  return 0;
}
