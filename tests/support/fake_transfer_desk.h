// A transfer desk for tests, with the person it asks: answers from a script, files to send from
// memory, a download folder in memory that remembers what was placed and which temporary files are
// still alive, an open dialog and a clipboard that are records. Questions of other kinds are not
// the transfer's: not asked.
#pragma once
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desk/person_desk.h"
#include "transfer/file_seam.h"

namespace kvtest {

class FakeTransferDesk final : public kv::transfer::TransferDesk,
                               public kv::transfer::DownloadFolder,
                               public kv::PersonDesk {
 public:
  using Bytes = std::vector<std::uint8_t>;
  std::mutex mu;
  // Script.
  std::deque<kv::Consent> answers;           // one per question; empty: refused
  std::map<std::string, Bytes> files;        // what open_file_to_send finds
  std::optional<std::string> picked;         // what the open dialog gives; nothing: cancelled
  std::chrono::milliseconds write_delay{0};  // each chunk written takes this long
  // Records.
  std::vector<std::string> questions, dialogs, clipboard;
  std::map<std::string, Bytes> placed;
  std::set<int> temporaries;  // alive
  std::vector<std::int64_t> timeouts;

  kv::Consent ask_transfer(const std::string& question, std::int64_t timeout_s) override {
    std::scoped_lock l(mu);
    questions.push_back(question);
    timeouts.push_back(timeout_s);
    if (answers.empty()) return kv::Consent::refused;
    const kv::Consent c = answers.front();
    answers.pop_front();
    return c;
  }
  kv::Consent confirm_send(const std::string&, std::uintptr_t) override { return kv::Consent::not_asked; }
  kv::Consent ask_remote_consent(const std::string&) override { return kv::Consent::not_asked; }
  kv::MonitorAnswer ask_monitor(const std::string&) override { return kv::MonitorAnswer::not_asked; }
  kv::Consent ask_browser_share(const std::string&, std::uintptr_t) override {
    return kv::Consent::not_asked;
  }
  void show_warning(const std::string&) override {}
  kv::transfer::DownloadFolder& download_folder() override { return *this; }
  kv::Result<kv::transfer::FileToSend> open_file_to_send(const std::string& path) override {
    std::scoped_lock l(mu);
    auto it = files.find(path);
    if (it == files.end()) return kv::fail(kv::ErrorKind::not_found);
    kv::transfer::FileToSend f;
    f.size = it->second.size();
    f.name = path.substr(path.find_last_of('\\') + 1);
    f.file = std::make_unique<Reader>(it->second);
    return f;
  }
  kv::PickedFile pick_file(const std::string& title, std::uintptr_t) override {
    std::scoped_lock l(mu);
    dialogs.push_back(title);
    if (!picked) return {kv::Consent::refused, {}};
    return {kv::Consent::given, *picked};
  }
  kv::Status put_text_on_clipboard(const std::string& text) override {
    std::scoped_lock l(mu);
    clipboard.push_back(text);
    return {};
  }

  kv::Result<std::unique_ptr<kv::transfer::IncomingFile>> begin(std::uint64_t) override {
    std::scoped_lock l(mu);
    temporaries.insert(next_);
    return std::unique_ptr<kv::transfer::IncomingFile>(std::make_unique<Incoming>(*this, next_++));
  }

  bool nothing_left() {
    std::scoped_lock l(mu);
    return temporaries.empty();
  }

 private:
  struct Reader final : kv::transfer::OutgoingFile {
    explicit Reader(Bytes b) : b_(std::move(b)) {}
    kv::Result<std::size_t> read(std::span<std::uint8_t> into) override {
      const std::size_t n = std::min(into.size(), b_.size() - pos_);
      std::copy_n(b_.begin() + static_cast<std::ptrdiff_t>(pos_), n, into.begin());
      pos_ += n;
      return n;
    }
    Bytes b_;
    std::size_t pos_ = 0;
  };
  struct Incoming final : kv::transfer::IncomingFile {
    Incoming(FakeTransferDesk& d, int t) : d_(d), t_(t) {}
    kv::Status write(std::span<const std::uint8_t> bytes) override {
      std::this_thread::sleep_for(d_.write_delay);
      data_.insert(data_.end(), bytes.begin(), bytes.end());
      return {};
    }
    kv::Result<kv::transfer::Placed> place(std::string_view name) override {
      std::scoped_lock l(d_.mu);
      if (d_.placed.contains(std::string(name))) return kv::transfer::Placed::name_taken;
      d_.placed[std::string(name)] = data_;
      d_.temporaries.erase(t_);
      name_ = std::string(name);
      return kv::transfer::Placed::placed;
    }
    std::string shown_path() const override { return "Download\\Kestrovaline\\" + name_; }
    void discard() override {
      std::scoped_lock l(d_.mu);
      d_.temporaries.erase(t_);
    }
    FakeTransferDesk& d_;
    int t_;
    Bytes data_;
    std::string name_;
  };
  int next_ = 0;
};

}  // namespace kvtest
