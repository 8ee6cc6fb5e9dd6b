/*
 * Implements the TLS engine on the system's Schannel provider. The factory acquires credentials
 * that exclude anything older than TLS 1.2. Handshake drives InitializeSecurityContext and reports
 * how much input it used, so the caller keeps the rest. Once the handshake completes, Opened
 * checks the agreed version and reads the record sizes that Encrypt needs. VerifyServer builds and
 * judges the certificate chain itself, because the credentials ask for manual validation. Decrypt
 * passes post-handshake messages back to Handshake, and each failure carries a kind and a status
 * name.
 */
#include "net/SchannelTls_win32.h"

#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
// SCH_CREDENTIALS (the form that allows TLS 1.3 on today's Windows) is declared only with this.
#ifndef SCHANNEL_USE_BLACKLISTS
#define SCHANNEL_USE_BLACKLISTS
#endif

#include <winsock2.h>
#include <windows.h>
#include <winternl.h>  // UNICODE_STRING, for SCH_CREDENTIALS
#include <wincrypt.h>
#include <security.h>
#include <schannel.h>
#include <sspi.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// With manual credential validation, the certificate check is left to VerifyServer.
// ISC_REQ_ALLOCATE_MEMORY makes the system allocate each output token, which Handshake frees with
// FreeContextBuffer after copying it.
const DWORD kRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                       ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                       ISC_REQ_MANUAL_CRED_VALIDATION;

// Everything older than TLS 1.2.
const DWORD kOldProtocols = SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;

// Looks the status up in a fixed table; an unlisted code is printed as eight hex digits, so 5
// gives "0x00000005".
std::string StatusName(long code) {
  static const struct {
    long code;
    const char* name;
  } kNames[] = {
      {static_cast<long>(SEC_E_ILLEGAL_MESSAGE), "SEC_E_ILLEGAL_MESSAGE"},
      {static_cast<long>(SEC_E_ALGORITHM_MISMATCH), "SEC_E_ALGORITHM_MISMATCH"},
      {static_cast<long>(SEC_E_UNSUPPORTED_FUNCTION), "SEC_E_UNSUPPORTED_FUNCTION"},
      {static_cast<long>(SEC_E_INVALID_TOKEN), "SEC_E_INVALID_TOKEN"},
      {static_cast<long>(SEC_E_MESSAGE_ALTERED), "SEC_E_MESSAGE_ALTERED"},
      {static_cast<long>(SEC_E_DECRYPT_FAILURE), "SEC_E_DECRYPT_FAILURE"},
      {static_cast<long>(SEC_E_INTERNAL_ERROR), "SEC_E_INTERNAL_ERROR"},
      {static_cast<long>(SEC_E_NO_CREDENTIALS), "SEC_E_NO_CREDENTIALS"},
      {static_cast<long>(SEC_E_UNKNOWN_CREDENTIALS), "SEC_E_UNKNOWN_CREDENTIALS"},
      {static_cast<long>(SEC_E_WRONG_PRINCIPAL), "SEC_E_WRONG_PRINCIPAL"},
      {static_cast<long>(SEC_E_UNTRUSTED_ROOT), "SEC_E_UNTRUSTED_ROOT"},
      {static_cast<long>(SEC_E_CERT_EXPIRED), "SEC_E_CERT_EXPIRED"},
      {static_cast<long>(CERT_E_UNTRUSTEDROOT), "CERT_E_UNTRUSTEDROOT"},
      {static_cast<long>(CERT_E_CHAINING), "CERT_E_CHAINING"},
      {static_cast<long>(CERT_E_CN_NO_MATCH), "CERT_E_CN_NO_MATCH"},
      {static_cast<long>(CERT_E_EXPIRED), "CERT_E_EXPIRED"},
      {static_cast<long>(CERT_E_VALIDITYPERIODNESTING), "CERT_E_VALIDITYPERIODNESTING"},
      {static_cast<long>(CERT_E_WRONG_USAGE), "CERT_E_WRONG_USAGE"},
      {static_cast<long>(CERT_E_PURPOSE), "CERT_E_PURPOSE"},
      {static_cast<long>(CERT_E_REVOKED), "CERT_E_REVOKED"},
      {static_cast<long>(CRYPT_E_REVOKED), "CRYPT_E_REVOKED"},
      {static_cast<long>(TRUST_E_CERT_SIGNATURE), "TRUST_E_CERT_SIGNATURE"},
      {static_cast<long>(TRUST_E_BASIC_CONSTRAINTS), "TRUST_E_BASIC_CONSTRAINTS"},
      {static_cast<long>(CERT_E_UNTRUSTEDTESTROOT), "CERT_E_UNTRUSTEDTESTROOT"},
  };
  for (const auto& n : kNames)
    if (n.code == code) return n.name;
  // Sixteen bytes hold "0x", eight digits and the terminator. The cast to unsigned long prints a
  // negative HRESULT in its unsigned hex form.
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(code));
  return buf;
}

TTlsFailure Failure(TTlsFailureKind kind, long code) { return TTlsFailure{kind, code, StatusName(code)}; }

// Whether the system's cache already says the server's certificate was revoked. Nothing is
// fetched; revocation that the cache cannot tell is no failure (asking a revocation server would
// make every post wait on it).
bool KnownRevoked(PCCERT_CONTEXT certificate, PCCERT_CHAIN_CONTEXT chain) {
  // The issuer, the chain's second element, is needed to ask about revocation; a chain holding
  // only the certificate counts as not revoked.
  if (!chain->cChain || chain->rgpChain[0]->cElement < 2) return false;
  CERT_REVOCATION_PARA para = {};
  para.cbSize = sizeof para;
  para.pIssuerCert = chain->rgpChain[0]->rgpElement[1]->pCertContext;
  CERT_REVOCATION_STATUS status = {};
  status.cbSize = sizeof status;
  void* contexts[] = {const_cast<CERT_CONTEXT*>(certificate)};
  // Success means the cache reports no revocation. On failure, only CRYPT_E_REVOKED counts, so an
  // unknown or offline status passes.
  if (CertVerifyRevocation(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, CERT_CONTEXT_REVOCATION_TYPE, 1, contexts,
                           CERT_VERIFY_CACHE_ONLY_BASED_REVOCATION, &para, &status))
    return false;
  return status.dwError == static_cast<DWORD>(CRYPT_E_REVOKED);
}

// What the chain engine found wrong with the chain, as the failure the SSL policy would name.
// Revocation that could not be checked is no error here: no revocation server is asked.
bool ChainIsGood(DWORD errors, TTlsFailure& failure) {
  // The two revocation-unknown bits are cleared first, so a chain whose only problem is unchecked
  // revocation is good.
  errors &= ~static_cast<DWORD>(CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION);
  if (!errors) return true;
  // When several bits are set, the first matching branch wins: revoked, then untrusted or
  // incomplete chains, then bad signature, time and usage. Any other bit is reported with its raw
  // value.
  if (errors & CERT_TRUST_IS_REVOKED)
    failure = Failure(TTlsFailureKind::Revoked, static_cast<long>(CRYPT_E_REVOKED));
  else if (errors & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_CYCLIC))
    failure = Failure(TTlsFailureKind::UntrustedIssuer,
                      static_cast<long>(errors & CERT_TRUST_IS_UNTRUSTED_ROOT ? CERT_E_UNTRUSTEDROOT : CERT_E_CHAINING));
  else if (errors & CERT_TRUST_IS_NOT_SIGNATURE_VALID)
    failure = Failure(TTlsFailureKind::UntrustedIssuer, static_cast<long>(TRUST_E_CERT_SIGNATURE));
  else if (errors & CERT_TRUST_IS_NOT_TIME_VALID)
    failure = Failure(TTlsFailureKind::Expired, static_cast<long>(CERT_E_EXPIRED));
  else if (errors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE)
    failure = Failure(TTlsFailureKind::Certificate, static_cast<long>(CERT_E_WRONG_USAGE));
  else
    failure = TTlsFailure{TTlsFailureKind::Certificate, static_cast<long>(errors), "chain status " + StatusName(static_cast<long>(errors))};
  return false;
}

// Maps a policy or handshake status to a failure kind; any status not listed becomes the generic
// Certificate kind.
TTlsFailureKind CertificateFailureKind(long code) {
  switch (static_cast<HRESULT>(code)) {
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
    case CERT_E_UNTRUSTEDTESTROOT:
    case TRUST_E_CERT_SIGNATURE:
    case SEC_E_UNTRUSTED_ROOT:
      return TTlsFailureKind::UntrustedIssuer;
    case CERT_E_CN_NO_MATCH:
    case SEC_E_WRONG_PRINCIPAL:
      return TTlsFailureKind::NameMismatch;
    case CERT_E_EXPIRED:
    case CERT_E_VALIDITYPERIODNESTING:
    case SEC_E_CERT_EXPIRED:
      return TTlsFailureKind::Expired;
    case CERT_E_REVOKED:
    case CRYPT_E_REVOKED:
      return TTlsFailureKind::Revoked;
    default:
      return TTlsFailureKind::Certificate;
  }
}

// Converts through the ANSI code page. The first call counts the wide characters including the
// terminator (for example, "a.b" gives 4), and the resize then drops that terminator.
std::wstring Wide(const std::string& ascii) {
  const int n = MultiByteToWideChar(CP_ACP, 0, ascii.c_str(), -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, ascii.c_str(), -1, &out[0], n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

class TSchannelEngine : public TTlsEngine {
 public:
  explicit TSchannelEngine(std::string serverName) : serverName_(std::move(serverName)) {}

  ~TSchannelEngine() override {
    if (haveContext_) DeleteSecurityContext(&context_);
    if (haveCredentials_) FreeCredentialsHandle(&credentials_);
  }

  // TLS 1.2 and 1.3 where the system offers them: first in the form today's Windows needs for
  // TLS 1.3, then in the older form (older Windows), then TLS 1.2 alone. A system may take the
  // first form and still not honour its list of disabled versions (Wine 8 does so): the version
  // agreed on is checked once more when the handshake is complete, before anything is sent.
  bool AcquireCredentials(TTlsFailure& failure) {
    TimeStamp expiry;
    TLS_PARAMETERS parameters = {};
    parameters.grbitDisabledProtocols = kOldProtocols;
    SCH_CREDENTIALS modern = {};
    modern.dwVersion = SCH_CREDENTIALS_VERSION;
    modern.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
    modern.cTlsParameters = 1;
    modern.pTlsParameters = &parameters;
    // The first attempt uses SCH_CREDENTIALS with the old protocols disabled; the loop below runs
    // only if that attempt fails.
    SECURITY_STATUS status =
        AcquireCredentialsHandleA(nullptr, const_cast<char*>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND, nullptr, &modern,
                                  nullptr, nullptr, &credentials_, &expiry);
    // status carries over from the previous attempt, so the loop stops at the first form the
    // system accepts. When all three are refused, the last status becomes the Unavailable failure.
    for (const DWORD protocols : {static_cast<DWORD>(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT),
                                  static_cast<DWORD>(SP_PROT_TLS1_2_CLIENT)}) {
      if (status == SEC_E_OK) break;
      SCHANNEL_CRED older = {};
      older.dwVersion = SCHANNEL_CRED_VERSION;
      older.grbitEnabledProtocols = protocols;
      older.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
      status = AcquireCredentialsHandleA(nullptr, const_cast<char*>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND, nullptr,
                                         &older, nullptr, nullptr, &credentials_, &expiry);
    }
    if (status != SEC_E_OK) {
      failure = Failure(TTlsFailureKind::Unavailable, status);
      return false;
    }
    haveCredentials_ = true;
    return true;
  }

  TStep Handshake(const std::string& input, size_t& consumed, std::string& output, TTlsFailure& failure) override {
    consumed = 0;
    // round only limits the retry after SEC_I_INCOMPLETE_CREDENTIALS to once; every other outcome
    // returns during the round.
    for (int round = 0;; ++round) {
      // The input is copied into a writable vector, because SecBuffer takes a non-const pointer;
      // the copy is rebuilt on each round.
      std::vector<char> in(input.begin(), input.end());
      SecBuffer inBuffers[2] = {{static_cast<unsigned long>(in.size()), SECBUFFER_TOKEN, in.data()},
                                {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, inBuffers};
      SecBuffer outBuffers[1] = {{0, SECBUFFER_TOKEN, nullptr}};
      SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, outBuffers};
      unsigned long attributes = 0;
      TimeStamp expiry;
      // With no context yet, this is the opening call: it passes no input, and the new context is
      // written into context_.
      const bool first = !haveContext_;
      const SECURITY_STATUS status = InitializeSecurityContextA(
          &credentials_, first ? nullptr : &context_, const_cast<char*>(serverName_.c_str()), kRequest, 0, 0,
          first ? nullptr : &inDesc, 0, first ? &context_ : nullptr, &outDesc, &attributes, &expiry);
      // The context counts as created once the first call gets this far, so the destructor deletes
      // it even if a later round fails.
      if (first && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED || status == SEC_I_INCOMPLETE_CREDENTIALS))
        haveContext_ = true;
      // What the system wants sent (its next message, or the alert that tells the server why not).
      if (outBuffers[0].pvBuffer) {
        output.append(static_cast<const char*>(outBuffers[0].pvBuffer), outBuffers[0].cbBuffer);
        FreeContextBuffer(outBuffers[0].pvBuffer);
      }
      if (status == SEC_E_INCOMPLETE_MESSAGE) return TStep::Continue;  // more of the message is on its way
      // SECBUFFER_EXTRA marks trailing input that belongs to the next message; those bytes are
      // left unconsumed.
      const size_t extra = !first && inBuffers[1].BufferType == SECBUFFER_EXTRA ? inBuffers[1].cbBuffer : 0;
      if (status == SEC_I_INCOMPLETE_CREDENTIALS && round == 0) continue;  // no client certificate: go on without
      if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
        // A certificate-specific status keeps its own kind; anything else is reported as a
        // Handshake failure.
        failure = Failure(CertificateFailureKind(status) == TTlsFailureKind::Certificate ? TTlsFailureKind::Handshake
                                                                                          : CertificateFailureKind(status),
                          status);
        return TStep::Failed;
      }
      // Example: 100 input bytes with 20 extra give consumed = 80. The opening call read no input
      // and consumes nothing. extra is clamped to the input size, so the subtraction cannot wrap.
      consumed = first ? 0 : input.size() - (extra < input.size() ? extra : input.size());
      if (status == SEC_I_CONTINUE_NEEDED) return TStep::Continue;
      // On SEC_E_OK, Done is returned only if Opened accepts the protocol and obtains the record
      // sizes.
      return Opened(failure) ? TStep::Done : TStep::Failed;
    }
  }

  // Gets the server's certificate from the finished context and builds its chain from the local
  // stores plus the certificates the server sent. It then applies the SSL policy for serverName_;
  // each step's failure is returned with its own code.
  bool VerifyServer(TTlsFailure& failure) override {
    PCCERT_CONTEXT certificate = nullptr;
    SECURITY_STATUS status = QueryContextAttributesA(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate);
    if (status != SEC_E_OK || !certificate) {
      failure = Failure(TTlsFailureKind::Certificate, status ? status : static_cast<long>(SEC_E_INTERNAL_ERROR));
      return false;
    }
    // The usage identifiers must go into a non-const char* array, hence the writable static
    // copies. Under USAGE_MATCH_TYPE_OR, any one of the three satisfies the chain.
    static char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    static char serverGated[] = szOID_SERVER_GATED_CRYPTO;
    static char netscapeGated[] = szOID_SGC_NETSCAPE;
    char* usages[] = {serverAuth, serverGated, netscapeGated};
    CERT_CHAIN_PARA chainPara = {};
    chainPara.cbSize = sizeof chainPara;
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    chainPara.RequestedUsage.Usage.cUsageIdentifier = 3;
    chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // The certificates the server sent help build the chain; nothing is fetched from the network.
    if (!CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &chainPara,
                                 CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL, nullptr, &chain)) {
      const long error = static_cast<long>(HRESULT_FROM_WIN32(GetLastError()));
      CertFreeCertificateContext(certificate);
      failure = Failure(TTlsFailureKind::Certificate, error);
      return false;
    }
    // The SSL policy takes the server name as a wide string; name stays alive until the policy
    // call has returned.
    std::wstring name = Wide(serverName_);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl = {};
    ssl.cbStruct = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = &name[0];
    CERT_CHAIN_POLICY_PARA policyPara = {};
    policyPara.cbSize = sizeof policyPara;
    policyPara.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS policy = {};
    policy.cbSize = sizeof policy;
    const BOOL checked = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policyPara, &policy);
    // The chain's status is read before the chain is freed, and both contexts are released before
    // any result is reported.
    const DWORD chainErrors = chain->TrustStatus.dwErrorStatus;
    // The revocation cache is consulted only for a chain that the policy accepted.
    const bool revoked = checked && !policy.dwError && KnownRevoked(certificate, chain);
    CertFreeCertificateChain(chain);
    CertFreeCertificateContext(certificate);
    if (revoked) {
      failure = Failure(TTlsFailureKind::Revoked, static_cast<long>(CRYPT_E_REVOKED));
      return false;
    }
    if (!checked) {
      failure = Failure(TTlsFailureKind::Certificate, static_cast<long>(HRESULT_FROM_WIN32(GetLastError())));
      return false;
    }
    if (policy.dwError) {
      failure = Failure(CertificateFailureKind(static_cast<long>(policy.dwError)), static_cast<long>(policy.dwError));
      return false;
    }
    // The chain's own findings count too: a policy may pass a chain that does not reach a trusted
    // root at all (Wine 8's SSL policy passes a chain whose issuer was never found).
    return ChainIsGood(chainErrors, failure);
  }

  TOpened Decrypt(const std::string& input, size_t& consumed, std::string& plain, std::string& output,
                  TTlsFailure& failure) override {
    // This is a writable copy, because DecryptMessage decrypts records in place. at marks how far
    // into the copy the records have been taken.
    std::vector<char> data(input.begin(), input.end());
    size_t at = 0;
    consumed = 0;
    while (at < data.size()) {
      // While renegotiating_ is set, bytes go to Handshake. A Continue that used nothing means the
      // message is incomplete, so the loop stops and keeps those bytes.
      if (renegotiating_) {
        // A post-handshake message (a TLS 1.3 session ticket or key update): the handshake side of
        // the system takes it, then records go on.
        const std::string rest(data.data() + at, data.size() - at);
        size_t used = 0;
        const TStep step = Handshake(rest, used, output, failure);
        if (step == TStep::Failed) return TOpened::Failed;
        if (step == TStep::Continue && used == 0) break;
        at += used;
        if (step == TStep::Done) renegotiating_ = false;
        continue;
      }
      SecBuffer buffers[4] = {{static_cast<unsigned long>(data.size() - at), SECBUFFER_DATA, data.data() + at},
                              {0, SECBUFFER_EMPTY, nullptr},
                              {0, SECBUFFER_EMPTY, nullptr},
                              {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
      const SECURITY_STATUS status = DecryptMessage(&context_, &desc, 0, nullptr);
      // A partial record stays unconsumed for the next call.
      if (status == SEC_E_INCOMPLETE_MESSAGE) break;
      // The peer sent its close notify: all input counts as used, and the caller learns that the
      // peer closed.
      if (status == SEC_I_CONTEXT_EXPIRED) {
        consumed = data.size();
        return TOpened::PeerClosed;
      }
      if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) {
        failure = Failure(TTlsFailureKind::Protocol, status);
        return TOpened::Failed;
      }
      size_t extra = 0;
      // Decrypted data comes back in one of the four buffers, and any record that follows is
      // marked by a SECBUFFER_EXTRA buffer.
      for (const SecBuffer& b : buffers) {
        if (b.BufferType == SECBUFFER_DATA && b.pvBuffer) plain.append(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
        if (b.BufferType == SECBUFFER_EXTRA) extra = b.cbBuffer;
      }
      // Example: 300 bytes with at = 0 and extra = 120 give next = 180, the start of the following
      // record. An extra larger than what remains is clamped, so next never passes the end.
      const size_t next = data.size() - (extra < data.size() - at ? extra : data.size() - at);
      // A successful call that took nothing would loop forever, so the loop stops there. After
      // SEC_I_RENEGOTIATE it goes on, so the remaining bytes reach Handshake.
      if (next <= at && status == SEC_E_OK) break;  // nothing taken: wait for more
      at = next;
      if (status == SEC_I_RENEGOTIATE) renegotiating_ = true;
    }
    consumed = at;
    return TOpened::Data;
  }

  bool Encrypt(const char* data, size_t length, std::string& output, TTlsFailure& failure) override {
    // Each record carries at most cbMaximumMessage bytes, or 16384 before Opened has set the
    // sizes. For example, 40000 bytes go out as records of 16384, 16384 and 7232.
    const size_t most = sizes_.cbMaximumMessage ? sizes_.cbMaximumMessage : 16384;
    std::vector<char> buffer;
    for (size_t at = 0; at < length;) {
      const size_t n = length - at < most ? length - at : most;
      // Header, payload and trailer share one buffer, because EncryptMessage writes the header and
      // trailer around the data in place.
      buffer.assign(sizes_.cbHeader + n + sizes_.cbTrailer, 0);
      std::memcpy(buffer.data() + sizes_.cbHeader, data + at, n);
      SecBuffer buffers[4] = {{sizes_.cbHeader, SECBUFFER_STREAM_HEADER, buffer.data()},
                              {static_cast<unsigned long>(n), SECBUFFER_DATA, buffer.data() + sizes_.cbHeader},
                              {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, buffer.data() + sizes_.cbHeader + n},
                              {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
      const SECURITY_STATUS status = EncryptMessage(&context_, 0, &desc, 0);
      if (status != SEC_E_OK) {
        failure = Failure(TTlsFailureKind::Protocol, status);
        return false;
      }
      // The sizes as they stand after the call are used, because the trailer written may be
      // shorter than cbTrailer.
      output.append(buffer.data(), buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
      at += n;
    }
    return true;
  }

  std::string ProtocolName() const override { return protocol_; }

 private:
  // The handshake is complete: what was agreed must be TLS 1.2 or later, and the record sizes known.
  bool Opened(TTlsFailure& failure) {
    // If the connection info cannot be read, the version check is skipped and protocol_ stays
    // empty, but the stream sizes are still required.
    SecPkgContext_ConnectionInfo info = {};
    if (QueryContextAttributesA(&context_, SECPKG_ATTR_CONNECTION_INFO, &info) == SEC_E_OK) {
      if (info.dwProtocol & kOldProtocols) {
        const char* name = (info.dwProtocol & SP_PROT_TLS1_1_CLIENT)   ? "TLS 1.1"
                           : (info.dwProtocol & SP_PROT_TLS1_0_CLIENT) ? "TLS 1.0"
                                                                       : "SSL";
        failure = TTlsFailure{TTlsFailureKind::OldProtocol, 0, name};
        return false;
      }
      // Anything other than TLS 1.3 is named TLS 1.2 here, because older versions were rejected
      // above.
      protocol_ = (info.dwProtocol & SP_PROT_TLS1_3_CLIENT) ? "TLS 1.3" : "TLS 1.2";
    }
    const SECURITY_STATUS status = QueryContextAttributesA(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_);
    if (status != SEC_E_OK) {
      failure = Failure(TTlsFailureKind::Handshake, status);
      return false;
    }
    return true;
  }

  // Sent as SNI and checked against the certificate in VerifyServer.
  std::string serverName_;
  CredHandle credentials_ = {};
  CtxtHandle context_ = {};
  // Tells the destructor that credentials_ holds a handle to free.
  bool haveCredentials_ = false;
  // Tells the destructor that context_ holds a handle to delete.
  bool haveContext_ = false;
  // Set by SEC_I_RENEGOTIATE in Decrypt and cleared when Handshake completes again.
  bool renegotiating_ = false;
  // Filled by Opened and zero until then; Encrypt lays out its records with it.
  SecPkgContext_StreamSizes sizes_ = {};
  std::string protocol_;
};

}  // namespace

// Each call of the returned factory makes one engine for a server name. It returns nullptr, with
// the failure filled in, when no credentials could be acquired.
TTlsEngineFactory SchannelEngineFactory() {
  return [](const std::string& serverName, TTlsFailure& failure) -> std::unique_ptr<TTlsEngine> {
    auto engine = std::make_unique<TSchannelEngine>(serverName);
    if (!engine->AcquireCredentials(failure)) return nullptr;
    return engine;
  };
}
