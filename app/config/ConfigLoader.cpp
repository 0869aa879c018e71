/*
 * Locates, loads and creates the user's configuration document. Loading turns exceptions into a
 * log entry and an empty result, whereas creating lets filesystem errors reach the caller. The
 * default document's path sits in one function-local static shared by its getter, its test setter
 * and the creation step.
 */
#include "config/ConfigLoader.h"

#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "Log.h"
#include "Paths.h"
#include "config/TOMLParser.h"

namespace corvane {

namespace {

std::optional<std::filesystem::path> lookUpDefaultConfig() {
  const auto directory = resourceDirectory();
  // Without this check the path would become a bare "default.toml", relative to the working
  // directory.
  if (directory.empty()) return std::nullopt;
  auto file = directory / "default.toml";
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  return file;
}

// Returns a reference to the static, so an assignment through it changes what later calls see. The
// lookup runs once, on first use.
std::optional<std::filesystem::path>& defaultConfigStorage() {
  static std::optional<std::filesystem::path> url = lookUpDefaultConfig();
  return url;
}

}  // namespace

std::filesystem::path ConfigLoader::configFileURL() {
  return homeDirectory() / ".config" / "corvane" / ".corvane.toml";
}

const std::optional<std::filesystem::path>& ConfigLoader::defaultConfigURL() {
  return defaultConfigStorage();
}

void ConfigLoader::setDefaultConfigURLForTesting(std::optional<std::filesystem::path> url) {
  defaultConfigStorage() = std::move(url);
}

bool ConfigLoader::configExists() {
  std::error_code error;
  return std::filesystem::exists(configFileURL(), error);
}

std::optional<Config> ConfigLoader::loadConfig() {
  try {
    return TOMLParser::parseFile(configFileURL());
  } catch (const std::exception& error) {
    Log::shared().log(std::string("Error loading config file: ") + error.what(),
                      Log::Level::critical);
  } catch (...) {
    // Catches what does not derive from std::exception, so loading still ends with no value.
    Log::shared().log("Error loading config file: unknown error", Log::Level::critical);
  }
  return std::nullopt;
}

void ConfigLoader::createDefaultConfig() {
  const auto destination = configFileURL();
  // The copy does not create directories, so the parent has to exist first; an already existing
  // one is no error.
  std::filesystem::create_directories(destination.parent_path());
  const auto& source = defaultConfigURL();
  if (!source) {
    // Raised by hand because there is no source path to copy from; it carries the same exception
    // type that a failing copy throws.
    throw std::filesystem::filesystem_error(
        "The default configuration document is missing", resourceDirectory() / "default.toml",
        std::make_error_code(std::errc::no_such_file_or_directory));
  }
  // copy_options::none refuses an existing destination with file_exists and leaves it as it is.
  std::filesystem::copy_file(*source, destination, std::filesystem::copy_options::none);
}

}  // namespace corvane
