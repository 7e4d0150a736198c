/*
 * Holds the settings that decide how the release manifest, the update feed, downloads and browser
 * sign-in behave, all behind one mutex. Readers get copies, so a request keeps working on one
 * value while a setter replaces it. The manifest, update and sign-in setters start from the
 * current value, check the merged result and then lock again to store it, so a refused body
 * changes nothing. Download faults differ: they are kept per file name, replaced whole, and used
 * up as they are taken.
 */
#include "switches.h"

#include <algorithm>
#include <initializer_list>

namespace devservices {

namespace {

// The failure text is built from the list being checked, so a word added to a setter appears in
// its message too. The match is case-sensitive: "remote" and "Remote" are separate words.
Result<void> one_of(const std::string& what, const std::string& value,
                    std::initializer_list<const char*> words) {
  if (std::find(words.begin(), words.end(), value) != words.end()) return {};
  std::string list;
  for (const char* word : words) list += (list.empty() ? "" : ", ") + std::string(word);
  return fail(what + " must be one of: " + list);
}

}  // namespace

Switches::Switches(std::string hub_version, std::string hub_notes, std::chrono::seconds signin_ttl)
    : default_hub_version_(std::move(hub_version)),
      default_hub_notes_(std::move(hub_notes)),
      default_signin_ttl_(signin_ttl) {
  // Members are initialised before the constructor body runs, so the defaults and the mutex that
  // reset() uses already exist.
  reset();
}

void Switches::reset() {
  std::lock_guard lock(mutex_);
  manifest_ = ManifestSwitch{};
  // A fresh UpdateSwitch has an empty version and notes, so both must be filled from the start-up
  // defaults.
  update_ = UpdateSwitch{};
  update_.version = default_hub_version_;
  update_.notes = default_hub_notes_;
  faults_.clear();
  signin_ttl_ = default_signin_ttl_;
}

ManifestSwitch Switches::manifest() const {
  std::lock_guard lock(mutex_);
  return manifest_;
}

Result<void> Switches::set_manifest(const Json& body) {
  // manifest() takes and releases the mutex itself, and std::mutex must not be locked twice by one
  // thread, so the lock here waits until the checks are done. Keys absent from the body keep their
  // current value.
  ManifestSwitch next = manifest();
  next.source = body.value("source", next.source);
  next.signature = body.value("signature", next.signature);
  if (auto ok = one_of("source", next.source, {"remote", "local", "absent", "Remote"}); !ok) {
    return ok;
  }
  if (auto ok = one_of("signature", next.signature,
                       {"valid", "none", "tampered", "foreign-key", "wrong-key-id"});
      !ok) {
    return ok;
  }
  std::lock_guard lock(mutex_);
  manifest_ = next;
  return {};
}

UpdateSwitch Switches::update() const {
  std::lock_guard lock(mutex_);
  return update_;
}

Result<void> Switches::set_update(const Json& body) {
  UpdateSwitch next = update();
  next.mode = body.value("mode", next.mode);
  next.version = body.value("version", next.version);
  next.notes = body.value("notes", next.notes);
  // The current form is turned into its word as the default, so a body without signatureForm maps
  // back to the same form below.
  const std::string form =
      body.value("signatureForm", next.form == SignatureForm::Legacy ? "legacy" : "prehashed");
  if (auto ok = one_of("mode", next.mode,
                       {"newer", "equal", "older", "no-content", "not-found", "server-error",
                        "bad-signature", "foreign-key", "no-platform", "exe-only", "with-deb"});
      !ok) {
    return ok;
  }
  if (auto ok = one_of("signatureForm", form, {"prehashed", "legacy"}); !ok) return ok;
  next.form = form == "legacy" ? SignatureForm::Legacy : SignatureForm::Prehashed;
  std::lock_guard lock(mutex_);
  update_ = next;
  return {};
}

Result<void> Switches::set_fault(const Json& body) {
  const std::string file = body.value("file", "*");
  // Built anew, not merged: a key left out gets its default, not the value of an earlier fault for
  // the same file.
  DownloadFault fault;
  fault.kind = body.value("fault", "");
  fault.status = body.value("status", 500);
  fault.remaining = body.value("count", -1);
  fault.stall_seconds = body.value("stallSeconds", 300);
  fault.after_bytes = body.value("afterBytes", std::uint64_t{0});
  fault.bytes_per_second = body.value("bytesPerSecond", std::uint64_t{65536});
  fault.extra_bytes = body.value("extraBytes", fault.extra_bytes);
  // Clearing returns before the range checks, and succeeds even when the file has no fault.
  if (fault.kind == "none") {
    std::lock_guard lock(mutex_);
    faults_.erase(file);
    return {};
  }
  if (auto ok = one_of("fault", fault.kind,
                       {"none", "status", "redirect", "redirect-loop", "truncate", "stall",
                        "corrupt", "no-content-length", "drop", "slow", "pad"});
      !ok) {
    return ok;
  }
  if (fault.status < 100 || fault.status > 599) return fail("status must be an HTTP status");
  // The conversion to uint64 above has already turned -5 into a huge number and 1.5 into 1, so the
  // raw JSON is examined instead. The parser stores non-negative whole numbers as unsigned, which
  // this check relies on.
  for (const char* key : {"afterBytes", "bytesPerSecond", "extraBytes"}) {
    if (body.contains(key) && !body[key].is_number_unsigned()) {
      return fail(std::string(key) + " must be a whole number");
    }
  }
  if (fault.bytes_per_second == 0) return fail("bytesPerSecond must be above 0");
  // Without the cast, 4 << 30 would overflow int. Exactly 4294967296 bytes still passes.
  if (fault.extra_bytes > (std::uint64_t{4} << 30)) return fail("extraBytes must be at most 4 GiB");
  std::lock_guard lock(mutex_);
  faults_[file] = fault;
  return {};
}

void Switches::clear_faults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

std::optional<DownloadFault> Switches::take_fault(const std::string& file_name) {
  std::lock_guard lock(mutex_);
  auto found = faults_.find(file_name);
  // A fault for the exact name wins over "*"; once it is used up, the wildcard applies to that
  // file.
  if (found == faults_.end()) found = faults_.find("*");
  if (found == faults_.end()) return std::nullopt;
  DownloadFault fault = found->second;
  // The copy is taken first because erasing destroys the entry. With a count of 2, the first call
  // leaves 1 and the second reaches 0 and removes the fault; -1 is not decremented and lasts until
  // cleared.
  if (found->second.remaining > 0 && --found->second.remaining == 0) faults_.erase(found);
  return fault;
}

std::chrono::seconds Switches::signin_ttl() const {
  std::lock_guard lock(mutex_);
  return signin_ttl_;
}

Result<void> Switches::set_signin(const Json& body) {
  const int seconds = body.value("ttlSeconds", static_cast<int>(signin_ttl().count()));
  if (seconds < 0) return fail("ttlSeconds must not be negative");
  std::lock_guard lock(mutex_);
  signin_ttl_ = std::chrono::seconds(seconds);
  return {};
}

Json Switches::describe() const {
  std::lock_guard lock(mutex_);
  // Starting from an object makes an empty fault list read as {} and not null.
  Json faults = Json::object();
  for (const auto& [file, fault] : faults_) {
    faults[file] = {{"fault", fault.kind},
                    {"status", fault.status},
                    {"count", fault.remaining},
                    {"stallSeconds", fault.stall_seconds},
                    {"afterBytes", fault.after_bytes},
                    {"bytesPerSecond", fault.bytes_per_second},
                    {"extraBytes", fault.extra_bytes}};
  }
  return {{"manifest", {{"source", manifest_.source}, {"signature", manifest_.signature}}},
          {"update",
           {{"mode", update_.mode},
            {"version", update_.version},
            {"notes", update_.notes},
            {"signatureForm", update_.form == SignatureForm::Legacy ? "legacy" : "prehashed"}}},
          {"downloadFaults", faults},
          {"signin", {{"ttlSeconds", signin_ttl_.count()}}}};
}

}  // namespace devservices
