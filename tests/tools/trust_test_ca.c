/* Trusts a test certificate authority in the current user's Root store of the Wine prefix it runs
   in, so that the tests' own TLS boards are trusted as a public board's would be. It takes the
   CA's certificate as a DER file. Only tests run it, and only in their own prefix: under Wine no
   confirmation is asked (Windows would ask the user). */
#include <windows.h>
#include <wincrypt.h>
#include <stdio.h>

int main(int argc, char** argv) {
  static BYTE der[65536];
  DWORD length = 0;
  HANDLE file;
  HCERTSTORE store;
  if (argc != 2) {
    fprintf(stderr, "usage: trust_test_ca CERTIFICATE.der\n");
    return 2;
  }
  file = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  if (file == INVALID_HANDLE_VALUE || !ReadFile(file, der, sizeof der, &length, NULL) || length == 0) {
    fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  CloseHandle(file);
  store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, "Root");
  if (!store || !CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, length,
                                                  CERT_STORE_ADD_REPLACE_EXISTING, NULL)) {
    fprintf(stderr, "cannot add the certificate (error %lu)\n", GetLastError());
    return 1;
  }
  CertCloseStore(store, 0);
  printf("trusted\n");
  return 0;
}
