#include "sync/keychain.h"

#include <QEventLoop>
#include <qt6keychain/keychain.h>

#include "sync/config.h"

namespace qb::sync {
namespace {

// Runs a job to its end and gives its error text (empty when it succeeded).
std::string Finish(QKeychain::Job& job) {
  job.setAutoDelete(false);
  // Never into a file in the clear when the store is missing.
  job.setInsecureFallback(false);
  QEventLoop loop;
  QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
  job.start();
  loop.exec();
  return job.error() == QKeychain::NoError ? std::string() : job.errorString().toStdString();
}

}  // namespace

std::optional<std::string> ReadKeychainPassword(const std::string& key, std::string* error) {
  QKeychain::ReadPasswordJob job(QString::fromLatin1(kPasswordService));
  job.setKey(QString::fromStdString(key));
  if (const std::string why = Finish(job); !why.empty()) {
    if (error) *error = why;
    return std::nullopt;
  }
  return job.textData().toStdString();
}

bool WriteKeychainPassword(const std::string& key, const std::string& password, std::string* error) {
  QKeychain::WritePasswordJob job(QString::fromLatin1(kPasswordService));
  job.setKey(QString::fromStdString(key));
  job.setTextData(QString::fromStdString(password));
  if (const std::string why = Finish(job); !why.empty()) {
    if (error) *error = why;
    return false;
  }
  return true;
}

}  // namespace qb::sync
