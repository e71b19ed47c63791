// Key pairs, certificates and certificate requests: generated files checked by the openssl
// command, subject limits, and a test authority whose issued certificate serves a TLS context.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "mos/mos_trace.h"
#include "mos/usr/mos_net.h"
#include "mos/usr/security/mos_security.h"
#include "mos/usr/security/mos_security_cert.h"
#include "mos/usr/security/mos_security_lib.h"
#include "test/support/keypair_support.h"
#include "test/support/scratch_dir.h"
#include "test/support/tls_support.h"
#include "test/support/umt_test_support.h"
#include "mos/mos_trace_layer.h"

namespace {

::testing::Environment *const kEnv = ::testing::AddGlobalTestEnvironment(new UmtRuntimeEnv);

using keytest::kPassword;
using keytest::slurp;

// Runs a shell command; its exit status and standard output.
int run(const std::string &cmd, std::string *pOut = nullptr)
{
    FILE *p = popen(("(" + cmd + ") 2>&1").c_str(), "r");
    if (p == nullptr)
        return -1;
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    const int status = pclose(p);
    if (pOut != nullptr)
        *pOut = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

unsigned modeOf(const std::string &file)
{
    struct stat st {};
    return stat(file.c_str(), &st) == 0 ? (unsigned)(st.st_mode & 0777) : 0;
}

std::string hostName()
{
    char host[257] = {};
    EXPECT_EQ(mosNet_GetHostName(host, sizeof(host)), MOS_RC__SUCCESS);
    return host;
}

// The first certificate of a PEM file.
X509 *readCert(const std::string &file)
{
    FILE *f = fopen(file.c_str(), "r");
    if (f == nullptr)
        return nullptr;
    X509 *pCert = PEM_read_X509_p(f, nullptr, nullptr, nullptr);
    fclose(f);
    return pCert;
}

class KeyPairs : public ::testing::Test {
  protected:
    void SetUp() override
    {
        mosTrcLayer_DumpToStdout(TRUE);
        MosSecurityConf conf{};
        conf.sslConf.bEnable = TRUE;
        conf.sslConf.certVerifyDepth = 4;
        snprintf(conf.sslConf.sslMethodStr, sizeof(conf.sslConf.sslMethodStr), "TLSv1.2");
        snprintf(conf.sslConf.sslCipherList, sizeof(conf.sslConf.sslCipherList), "ECDH+AESGCM:RSA+AESGCM");
        ASSERT_EQ(mosSecurity_Init(&conf), MOS_RC__SUCCESS);
    }
    void TearDown() override { mosSecurityLayer_Destroy(); }
    ScratchDir dir;
};

TEST_F(KeyPairs, GeneratedKeyFileAndRequestLoadInTheOpensslCommand)
{
    ASSERT_EQ(mosSecurity_GenerateKeyPairFile(dir.path().c_str(), "pellar_certificate.pem", kPassword, 31,
                                              "PELLAR-001", "pellar.csr"),
              MOS_RC__SUCCESS);
    const std::string keyFile = dir.file("pellar_certificate.pem");
    const std::string csrFile = dir.file("pellar.csr");
    EXPECT_EQ(modeOf(keyFile), 0600u);
    EXPECT_EQ(modeOf(csrFile), 0600u);
    EXPECT_NE(access((keyFile + ".tmp").c_str(), F_OK), 0); // the temporary names are gone
    EXPECT_NE(access((csrFile + ".tmp").c_str(), F_OK), 0);

    // The key comes first, encrypted; the certificate follows.
    const std::string text = slurp(keyFile);
    const size_t keyAt = text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----");
    const size_t certAt = text.find("-----BEGIN CERTIFICATE-----");
    ASSERT_NE(keyAt, std::string::npos);
    ASSERT_NE(certAt, std::string::npos);
    EXPECT_LT(keyAt, certAt);

    std::string out;
    EXPECT_EQ(run("openssl req -verify -noout -in " + csrFile, &out), 0) << out;
    EXPECT_EQ(run("openssl req -noout -text -in " + csrFile, &out), 0) << out;
    EXPECT_NE(out.find("sha256WithRSAEncryption"), std::string::npos) << out;
    EXPECT_NE(out.find("2048 bit"), std::string::npos) << out;
    EXPECT_EQ(run("openssl x509 -noout -text -in " + keyFile, &out), 0) << out;
    EXPECT_NE(out.find("sha256WithRSAEncryption"), std::string::npos) << out;
    EXPECT_NE(out.find("Version: 1"), std::string::npos) << out;
    EXPECT_EQ(run(std::string("openssl pkey -noout -in ") + keyFile + " -passin pass:" + kPassword), 0);
    EXPECT_NE(run("openssl pkey -noout -in " + keyFile + " -passin pass:wrong"), 0);

    // Default subject: the given name, the host as common name, then the fixed place.
    X509 *pCert = readCert(keyFile);
    ASSERT_NE(pCert, nullptr);
    MosSecurityCertQuery query;
    ASSERT_EQ(mosSecurity_QueryCert(pCert, &query), MOS_RC__SUCCESS);
    EXPECT_EQ(std::string(query.subject),
              "/GN=PELLAR-001/CN=" + hostName() + "/L=Brackwell/ST=Norlandia/C=US/O=Qel/OU=Lunet");
    EXPECT_STREQ(query.subject, query.issuer);
    int cmp = 0;
    ASSERT_EQ(mosSecurity_CertTimeCmp(query.notValidBeforeAsn1, time(nullptr), &cmp), MOS_RC__SUCCESS);
    EXPECT_EQ(cmp, -1);
    ASSERT_EQ(mosSecurity_CertTimeCmp(query.notValidAfterAsn1, time(nullptr) + 3649L * 86400, &cmp),
              MOS_RC__SUCCESS);
    EXPECT_EQ(cmp, 1);
    EXPECT_EQ(mosSecurity_CertTimeCmp("not a time", time(nullptr), &cmp), MOS_RC__INVALID);
    X509_free_p(pCert);
}

TEST_F(KeyPairs, SubjectFieldsAreBoundedAndDefaulted)
{
    struct Case {
        const char *given;
        const char *country;
        Mos_RC rc;
        const char *warning;
    };
    const Case cases[] = {
        {"ABCDEFGHIJKLMNOPQ", "US", MOS_RC__PARAMETER_OUT_OF_RANGE, "GIVEN_NAME is too long (17 > 16)"},
        {"ABCDEFGHIJKLMNOP", "US", MOS_RC__SUCCESS, nullptr},
        {"G", "USA", MOS_RC__PARAMETER_OUT_OF_RANGE, "COUNTRY is too long (3 > 2)"},
    };
    for (const Case &c : cases) {
        MosSecurityCertConf conf{};
        ::testing::internal::CaptureStdout();
        const Mos_RC rc = mosSecurity_InitCertConf(&conf, c.given, "cn", "L", "ST", c.country, "O", "OU", nullptr);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, c.rc) << c.given << " " << c.country;
        if (c.warning != nullptr) {
            EXPECT_NE(out.find(c.warning), std::string::npos) << out;
        }
    }
    EXPECT_EQ(mosSecurity_GetCertFieldMaxLen(MOS_SECURITY_CERT_FIELD__EMAIL_ADDRESS), 255u);
    EXPECT_EQ(mosSecurity_GetCertFieldMaxLen(MOS_SECURITY_CERT_FIELD__LAST), 0u);

    // A too-long given name fails the generation before any file is made.
    EXPECT_EQ(mosSecurity_GenerateKeyPairFile(dir.path().c_str(), "k.pem", kPassword, 31, "ABCDEFGHIJKLMNOPQ",
                                              "k.csr"),
              MOS_RC__PARAMETER_OUT_OF_RANGE);
    EXPECT_NE(access(dir.file("k.pem").c_str(), F_OK), 0);

    // With no subject field at all: the host name alone, then the fixed place, no given name.
    MosSecurityCertConf empty{};
    ASSERT_EQ(mosSecurity_GenerateKeyPairFileConf(dir.path().c_str(), "e.pem", kPassword, 31, &empty, nullptr),
              MOS_RC__SUCCESS);
    X509 *pCert = readCert(dir.file("e.pem"));
    ASSERT_NE(pCert, nullptr);
    MosSecurityCertQuery query;
    ASSERT_EQ(mosSecurity_QueryCert(pCert, &query), MOS_RC__SUCCESS);
    EXPECT_EQ(std::string(query.subject), "/CN=" + hostName() + "/L=Brackwell/ST=Norlandia/C=US/O=Qel/OU=Lunet");
    X509_free_p(pCert);
}

TEST_F(KeyPairs, FailedGenerationLeavesTheEarlierFile)
{
    // Without a request name only the key-pair file is written.
    ASSERT_EQ(mosSecurity_GenerateKeyPairFile(dir.path().c_str(), "k.pem", kPassword, 31, "G", nullptr),
              MOS_RC__SUCCESS);
    std::string listing;
    run("ls " + dir.path(), &listing);
    EXPECT_EQ(listing, "k.pem\n");
    const std::string before = slurp(dir.file("k.pem"));

    // A request that cannot be created (its name is a directory) fails with the key file intact
    // and no temporary file left behind.
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file("sub/r.csr.tmp").c_str(), 0700), 0);
    EXPECT_EQ(mosSecurity_GenerateKeyPairFile((dir.path() + "/sub").c_str(), "k.pem", kPassword, 31, "G", "r.csr"),
              MOS_RC__NOT_FOUND);
    EXPECT_EQ(mosSecurity_GenerateKeyPairFile((dir.path() + "/missing").c_str(), "k.pem", kPassword, 31, "G",
                                              nullptr),
              MOS_RC__NOT_FOUND);
    EXPECT_EQ(slurp(dir.file("k.pem")), before);
    EXPECT_NE(access(dir.file("sub/k.pem.tmp").c_str(), F_OK), 0);
}

// A local authority made by the generation signs the server's request; the issued certificate,
// with the server's key, serves a TLS context that a client trusting only the authority accepts.
TEST_F(KeyPairs, TestAuthoritySignsTheRequestAndTheResultServesTls)
{
    ASSERT_TRUE(keytest::makeAuthorityAndServer(dir.path(), "Test CA", "PELLAR-002"));

    const std::string csr = slurp(dir.file("server.csr"));
    X509_REQ *pReq = nullptr;
    ASSERT_EQ(mosSecurity_DecodeCSR(reinterpret_cast<const UINT8 *>(csr.data()), (UINT32)csr.size(), &pReq),
              MOS_RC__SUCCESS);
    X509_REQ *pBad = nullptr;
    EXPECT_EQ(mosSecurity_DecodeCSR(reinterpret_cast<const UINT8 *>("junk"), 4, &pBad), MOS_RC__INVALID);

    FILE *f = fopen(dir.file("ca.pem").c_str(), "r");
    ASSERT_NE(f, nullptr);
    EVP_PKEY *pCaKey = PEM_read_PrivateKey_p(f, nullptr, nullptr, nullptr);
    fclose(f);
    X509 *pCaCert = readCert(dir.file("ca.pem"));
    ASSERT_NE(pCaKey, nullptr);
    ASSERT_NE(pCaCert, nullptr);
    X509 *pIssued = nullptr;
    ASSERT_EQ(mosSecurity_SignCertReq(pReq, pCaKey, pCaCert, &pIssued), MOS_RC__SUCCESS);
    mosSecurity_FreeCertReq(pReq);

    // Through an opaque to files: the authority's certificate alone, and the server's new
    // key-pair file (its key block, then the issued certificate).
    MosSecurityCertOpaque *pCaOpq = mosSecurity_AllocCertOpaque();
    MosSecurityCertOpaque *pIssuedOpq = mosSecurity_AllocCertOpaque();
    ASSERT_EQ(mosSecurity_StoreCertInOpaque(pCaOpq, pCaCert), MOS_RC__SUCCESS);
    ASSERT_EQ(mosSecurity_StoreCertInOpaque(pIssuedOpq, pIssued), MOS_RC__SUCCESS);
    ASSERT_EQ(mosSecurity_SaveCertToFile(pCaOpq, dir.file("trust.pem").c_str(), TRUE), MOS_RC__SUCCESS);
    keytest::writeIssuedKeyPair(dir.path(), "");
    ASSERT_EQ(mosSecurity_SaveCertToFile(pIssuedOpq, dir.file("issued.pem").c_str(), FALSE), MOS_RC__SUCCESS);
    MosSecurityCertOpaque *pReadBack = mosSecurity_AllocCertOpaque();
    ASSERT_EQ(mosSecurity_ReadCertFromFile(dir.file("issued.pem").c_str(), pReadBack), MOS_RC__SUCCESS);
    EXPECT_EQ(pReadBack->bufSize, pIssuedOpq->bufSize);
    EXPECT_EQ(memcmp(pReadBack->pEncodeBuf, pIssuedOpq->pEncodeBuf, pReadBack->bufSize), 0);
    EXPECT_EQ(mosSecurity_ReadCertFromFile(dir.file("server.csr").c_str(), pReadBack), MOS_RC__NOT_FOUND);

    MosSecurityCertQuery query;
    ASSERT_EQ(mosSecurity_QueryCert(pIssued, &query), MOS_RC__SUCCESS);
    EXPECT_STREQ(query.issuer, "/CN=Test CA/O=Qel");
    EXPECT_EQ(std::string(query.subject).rfind("/GN=PELLAR-002/", 0), 0u) << query.subject;
    std::string out;
    EXPECT_EQ(run("openssl verify -CAfile " + dir.file("trust.pem") + " " + dir.file("issued.pem"), &out), 0) << out;
    EXPECT_EQ(run("openssl x509 -noout -text -in " + dir.file("issued.pem"), &out), 0) << out;
    EXPECT_NE(out.find("sha256WithRSAEncryption"), std::string::npos) << out;

    mosSecurity_FreeCertOpaque(pCaOpq);
    mosSecurity_FreeCertOpaque(pIssuedOpq);
    mosSecurity_FreeCertOpaque(pReadBack);
    mosSecurity_FreeCert(pIssued);
    mosSecurity_FreeCert(pCaCert);
    EVP_PKEY_free_p(pCaKey);

    MosSslConf serverConf{};
    serverConf.bEnable = TRUE;
    serverConf.contextId = MOS_SSL_CONTEXT_ID__CUSTOM_1;
    serverConf.certVerifyDepth = 4;
    serverConf.bDisableClientAuth = TRUE;
    snprintf(serverConf.keyPairFile, sizeof(serverConf.keyPairFile), "%s", dir.file("issued.pem").c_str());
    snprintf(serverConf.password, sizeof(serverConf.password), "%s", kPassword);
    snprintf(serverConf.sslMethodStr, sizeof(serverConf.sslMethodStr), "TLSv1.2");
    snprintf(serverConf.sslCipherList, sizeof(serverConf.sslCipherList), "ECDH+AESGCM:RSA+AESGCM");
    ASSERT_EQ(mosSsl_UpdateConf(&serverConf), MOS_RC__SUCCESS);
    MosSslConf clientConf = serverConf;
    clientConf.contextId = MOS_SSL_CONTEXT_ID__CUSTOM_2;
    clientConf.bDisableClientAuth = FALSE;
    clientConf.keyPairFile[0] = '\0';
    clientConf.password[0] = '\0';
    snprintf(clientConf.trustedCertFile, sizeof(clientConf.trustedCertFile), "%s", dir.file("trust.pem").c_str());
    ASSERT_EQ(mosSsl_UpdateConf(&clientConf), MOS_RC__SUCCESS);

    MosSslSessionParams serverParams{MOS_SSL_CONTEXT_ID__CUSTOM_1, nullptr};
    MosSslSessionParams clientParams{MOS_SSL_CONTEXT_ID__CUSTOM_2, nullptr};
    MosSslSocketHandle *pServer = mosSsl_CreateSocketHandle(&serverParams, TRUE);
    MosSslSocketHandle *pClient = mosSsl_CreateSocketHandle(&clientParams, FALSE);
    ASSERT_NE(pServer, nullptr);
    ASSERT_NE(pClient, nullptr);
    EXPECT_EQ(tlstest::handshakePair(pClient, pServer), MOS_RC__SUCCESS);
    const std::string host = hostName();
    const char *names[] = {host.c_str()};
    EXPECT_EQ(mosSsl_VerifyPeer(pClient, names, 1), MOS_RC__SUCCESS);
    mosSsl_DestroySocketHandle(pClient);
    mosSsl_DestroySocketHandle(pServer);
}

} // namespace
