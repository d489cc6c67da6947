/*
 * Adapts a StateDatabaseReader to the StateSource interface. The source keeps the connection URI
 * until start, which moves it into the reader and passes the first read through the
 * ServedStateCheck. Each poll reads again only when the reader reports a possible change, and a
 * read that the check refuses becomes a PollRefusal instead of a failure of the source.
 */
#include "store_pg/database_source.hpp"

#include "store/chain_check.hpp"
#include "store_pg/state_database.hpp"
#include "support/shown_address.hpp"

namespace zz::store_pg {

using store::NothingNew;
using store::PollOutcome;
using store::PollRefusal;
using store::ServedState;
using store::ServedStateCheck;
using store::SourceKind;
using store::StateSource;
namespace {

// The longest a change may wait for a poll when no notification wakes the
// reader (a lost connection, a change from another schema's notifier).
constexpr std::chrono::seconds poll_at_least_every{1};

class DatabaseSource final : public StateSource {
 public:
  // location_ is made from uri_, which is declared first and so is already set; the URI itself is
  // moved away at start.
  explicit DatabaseSource(zz::crypto::SecretText uri)
      : uri_(std::move(uri)), location_(support::shown_address(uri_.view())) {}

  std::expected<ServedState, std::string> start(zz::labs::Timestamp) override {
    // The URI is moved away here, so a second start would have no address to connect with.
    auto opened = StateDatabaseReader::open(std::move(uri_));
    if (!opened) return std::unexpected(opened.error().text());
    reader_ = std::move(*opened);
    return check_.served(reader_->read());
  }

  PollOutcome poll(zz::labs::Timestamp) override {
    if (!reader_->changed()) return NothingNew{};
    auto read = check_.served(reader_->read());
    // A refused read is reported under "state" and the source keeps polling.
    if (!read) return PollRefusal{"state", std::move(read).error()};
    return std::move(*read);
  }

  // Before start, or after a start whose connection failed, there is no reader and no socket to
  // watch.
  int descriptor() const override { return reader_ ? reader_->descriptor() : -1; }
  std::optional<std::chrono::milliseconds> interval() const override { return poll_at_least_every; }
  SourceKind kind() const override { return SourceKind::State; }
  const std::string& location() const override { return location_; }

 private:
  zz::crypto::SecretText uri_;
  std::string location_;
  std::unique_ptr<StateDatabaseReader> reader_;
  ServedStateCheck check_;
};

}  // namespace

std::unique_ptr<StateSource> database_state_source(zz::crypto::SecretText uri) {
  return std::make_unique<DatabaseSource>(std::move(uri));
}

}  // namespace zz::store_pg
