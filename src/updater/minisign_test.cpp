/*
 * Tests verify_package and verify_package_file against signatures made by test_signing's
 * SigningKey. They cover both signature forms, each fault the verifier reports, and the file
 * path's refusal of links and missing files. Every fault case runs through both functions, so the
 * in-memory and on-disk paths must give the same answer.
 */
#include "updater/minisign.h"

#include <gtest/gtest.h>

#include "updater/test_signing.h"

namespace norvel::updater {
namespace {

using testing::base64;
using testing::SigningKey;

// A signature file whose trusted comment line was replaced, keeping the rest.
std::string with_comment(const std::string& sig_base64, const std::string& comment) {
  // Decodes the file, swaps only the trusted comment line, and re-encodes it. The global signature
  // line is left as it was, so it no longer matches the new comment.
  std::string file = testing::unbase64(sig_base64);
  // The leading "\n" anchors the search to the start of a line; the +1 skips that newline so start
  // points at "trusted comment: ".
  std::size_t start = file.find("\ntrusted comment: ") + 1;
  std::size_t end = file.find('\n', start);
  file.replace(start, end - start, "trusted comment: " + comment);
  return base64(file);
}

class VerifierTest : public ::testing::Test {
 protected:
  // The two keys are made once for the whole suite and shared by its tests. other_ signs nothing
  // and only serves as the wrong public key.
  static void SetUpTestSuite() {
    key_ = new SigningKey();
    other_ = new SigningKey();
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_;
  }
  static SigningKey* key_;
  static SigningKey* other_;
  // A script head followed by 5000 bytes of filler.
  const std::string package_ = "#!/bin/sh\necho setup\n" + std::string(5000, 'x');
};
SigningKey* VerifierTest::key_ = nullptr;
SigningKey* VerifierTest::other_ = nullptr;

TEST_F(VerifierTest, AcceptsPrehashedAndLegacySignaturesCarryingTheVersion) {
  for (bool legacy : {false, true}) {
    std::string sig = key_->sign(package_, "timestamp:1\tfile:setup.run\tversion:0.7.1", legacy);
    EXPECT_EQ(verify_package(key_->public_key(), sig, package_, "0.7.1"), std::nullopt)
        << (legacy ? "legacy" : "prehashed");
  }
}

TEST_F(VerifierTest, RefusesEachKindOfFault) {
  const std::string good = key_->sign(package_, "timestamp:1\tversion:0.7.1");
  const std::string legacy = key_->sign(package_, "timestamp:1\tversion:0.7.1", true);
  std::string altered = package_;
  // Flips the lowest bit of the middle byte, which both signature forms must catch.
  altered[package_.size() / 2] ^= 1;

  struct Case {
    const char* name;
    std::string pub, sig, data, version;
    SignatureFault fault;
  };
  // "altered trusted comment" claims 9.9.9 and is checked against 9.9.9, so only its broken global
  // signature can fail it. "version inside another field" has "version:" only inside a note field,
  // which does not count. "signature of two lines" has fewer than the four lines a signature file
  // needs.
  const Case cases[] = {
      {"other key", other_->public_key(), good, package_, "0.7.1", SignatureFault::kKeyMismatch},
      {"altered byte", key_->public_key(), good, altered, "0.7.1", SignatureFault::kDataMismatch},
      {"altered byte, legacy", key_->public_key(), legacy, altered, "0.7.1",
       SignatureFault::kDataMismatch},
      {"altered trusted comment", key_->public_key(),
       with_comment(good, "timestamp:1\tversion:9.9.9"), package_, "9.9.9",
       SignatureFault::kCommentMismatch},
      {"no version field", key_->public_key(), key_->sign(package_, "timestamp:1\tfile:setup"),
       package_, "0.7.1", SignatureFault::kVersionMissing},
      {"version inside another field", key_->public_key(),
       key_->sign(package_, "note:version:0.7.1"), package_, "0.7.1",
       SignatureFault::kVersionMissing},
      {"other version", key_->public_key(), good, package_, "0.7.2",
       SignatureFault::kVersionMismatch},
      {"version prefix only", key_->public_key(), good, package_, "0.7",
       SignatureFault::kVersionMismatch},
      {"signature not base64", key_->public_key(), "%%%", package_, "0.7.1",
       SignatureFault::kBadSignature},
      {"signature of two lines", key_->public_key(), base64("untrusted comment: x\nRWQ=\n"),
       package_, "0.7.1", SignatureFault::kBadSignature},
      {"public key not a key", base64("untrusted comment: x\nabc\n"), good, package_, "0.7.1",
       SignatureFault::kBadPublicKey},
  };
  testing::TempDir folder;
  const std::filesystem::path file = folder.path() / "setup.run";
  for (const Case& c : cases) {
    EXPECT_EQ(verify_package(c.pub, c.sig, c.data, c.version), c.fault) << c.name;
    // The file is rewritten for each case so that it always holds that case's data.
    testing::write_file(file, c.data);
    EXPECT_EQ(verify_package_file(c.pub, c.sig, file, c.version), c.fault) << c.name << ", file";
  }
}

TEST_F(VerifierTest, ReadsAPackageFromItsFileWithoutFollowingALink) {
  testing::TempDir folder;
  const std::filesystem::path file = folder.path() / "setup.run";
  testing::write_file(file, package_);
  for (bool legacy : {false, true}) {
    std::string sig = key_->sign(package_, "version:0.7.1", legacy);
    EXPECT_EQ(verify_package_file(key_->public_key(), sig, file, "0.7.1"), std::nullopt)
        << (legacy ? "legacy" : "prehashed");
  }
  std::string sig = key_->sign(package_, "version:0.7.1");
  // The link points at a correctly signed file, so only the link itself is refused.
  std::filesystem::create_symlink(file, folder.path() / "link.run");
  EXPECT_EQ(verify_package_file(key_->public_key(), sig, folder.path() / "link.run", "0.7.1"),
            SignatureFault::kUnreadable);
  EXPECT_EQ(verify_package_file(key_->public_key(), sig, folder.path() / "missing", "0.7.1"),
            SignatureFault::kUnreadable);
}

}  // namespace
}  // namespace norvel::updater
