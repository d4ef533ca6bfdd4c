/*
 * Holds the demo's settings and builds the usage text and the option table that fills them. Each
 * table entry names an option, says whether it takes a value, and carries a handler that writes
 * into the caller's DemoOptions. The caller hands table and usage text to the parser and reads the
 * struct afterwards.
 */
#pragma once
// The engine demo's command-line options (header only: the demo links the engine alone).
#include <string>
#include <vector>

#include "engine/core/cli_options.h"

namespace demo {

struct DemoOptions {
  double seconds = 3;
  // Tells a typed "--seconds 3" from the default 3: a window run stops on time only when the
  // option was given.
  bool secondsGiven = false;
  bool window = false;
  std::string screenshot;
  int width = 1280, height = 720;
};

inline std::string DemoUsage() {
  return "usage: engine_demo [options]\n"
         "  --seconds S        run for S seconds (default 3 headless; until closed with a window)\n"
         "  --window           open a window\n"
         "  --screenshot FILE  save the last frame as PNG (needs --window)\n"
         "  --size WxH         window size (default 1280x720)\n"
         "  --help             this text\n"
         "options take their value as --name value or --name=value\n";
}

// The handlers keep a reference to o, so o must outlive the returned table.
inline std::vector<engine::cli::Option> DemoOptionTable(DemoOptions& o) {
  return {
      {"seconds", true,
       [&o](const std::string& v, std::string& error) {
         // The comma expression stores the message in error, then returns false.
         if (!engine::cli::ParseNumber(v, 0, 86400, o.seconds))
           return error = "--seconds takes a number of seconds (0..86400), not '" + v + "'", false;
         o.secondsGiven = true;
         return true;
       }},
      {"window", false, [&o](const std::string&, std::string&) { return o.window = true; }},
      {"screenshot", true,
       [&o](const std::string& v, std::string& error) {
         if (v.empty()) return error = "--screenshot needs a file name", false;
         o.screenshot = v;
         return true;
       }},
      {"size", true,
       [&o](const std::string& v, std::string& error) {
         if (!engine::cli::ParseSize(v, 1, 1, o.width, o.height))
           return error = "--size takes WIDTHxHEIGHT, not '" + v + "'", false;
         return true;
       }},
  };
}

}  // namespace demo
