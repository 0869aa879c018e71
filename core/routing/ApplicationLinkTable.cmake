# Writes the table of application links (data/application-links.tsv) as a C++ header, so the
# program reads no file for it at run time. Run at build time by core/CMakeLists.txt:
#
#   cmake -DINPUT=data/application-links.tsv -DOUTPUT=ApplicationLinkTable.h -P this-file
#
# A row that does not follow the file's own description stops the build with its line number.
cmake_minimum_required(VERSION 3.25)

if(NOT INPUT OR NOT OUTPUT)
  message(FATAL_ERROR "ApplicationLinkTable.cmake needs -DINPUT=... and -DOUTPUT=...")
endif()

file(READ "${INPUT}" content)
# CMake lists split at ';' and keep '[' ... ']' together: both are hidden while the text is cut
# into lines and columns, and put back in each field.
string(REPLACE "\r" "" content "${content}")
string(REPLACE ";" "@SEMICOLON@" content "${content}")
string(REPLACE "[" "@OPEN@" content "${content}")
string(REPLACE "]" "@CLOSE@" content "${content}")
string(REPLACE "\\" "@BACKSLASH@" content "${content}")
string(REPLACE "\n" ";" lines "${content}")

set(known_classes digits base62 upper-alnum lower token path query)
string(JOIN ", " known_classes_text ${known_classes})

function(restore out text)
  string(REPLACE "@SEMICOLON@" ";" text "${text}")
  string(REPLACE "@OPEN@" "[" text "${text}")
  string(REPLACE "@CLOSE@" "]" text "${text}")
  string(REPLACE "@BACKSLASH@" "\\" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# A C++ string literal of `text`.
function(literal out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

function(fail number message)
  message(FATAL_ERROR "${INPUT}:${number}: ${message}")
endfunction()

set(rows "")
set(number 0)
set(count 0)
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  string(REPLACE "\t" ";" fields "${line}")
  list(LENGTH fields columns)
  if(NOT columns EQUAL 5)
    fail(${number} "expected 5 columns separated by tabs, found ${columns}")
  endif()
  list(GET fields 0 scheme)
  list(GET fields 1 link)
  list(GET fields 2 application)
  list(GET fields 3 documented)
  list(GET fields 4 documentation)
  foreach(name scheme link application documented documentation)
    restore(${name} "${${name}}")
  endforeach()

  if(NOT scheme MATCHES "^[a-z][a-z0-9+.-]*$")
    fail(${number} "the scheme \"${scheme}\" is not a lower-case URL scheme")
  endif()
  if(NOT link MATCHES "^https://(\\*\\.)?([a-z0-9-]+(\\.[a-z0-9-]+)+)(/[^?]*)(\\?(.*))?$")
    fail(${number} "the link \"${link}\" is not https://HOST/PATH[?QUERY]")
  endif()
  if(CMAKE_MATCH_1)
    set(subdomains true)
  else()
    set(subdomains false)
  endif()
  set(host "${CMAKE_MATCH_2}")
  set(path "${CMAKE_MATCH_4}")
  set(query "${CMAKE_MATCH_6}")
  if(link MATCHES "\\?$")
    fail(${number} "the link ends in an empty query")
  endif()
  if(NOT documented MATCHES "^(both|link|application|none)$")
    fail(${number} "documented is \"${documented}\", not both, link, application or none")
  endif()
  if(documentation STREQUAL "")
    fail(${number} "no documentation is named")
  endif()

  # Every placeholder of the link has a name and a known class; the application form uses
  # only names the link defines.
  set(defined "")
  string(REGEX MATCHALL "{[^}]*}" placeholders "${path}${query}")
  foreach(placeholder IN LISTS placeholders)
    if(NOT placeholder MATCHES "^{([a-z]+):([a-z0-9|-]+)(\\?)?}$")
      fail(${number} "the placeholder ${placeholder} is not {name:class}")
    endif()
    set(name "${CMAKE_MATCH_1}")
    set(class "${CMAKE_MATCH_2}")
    if(NOT class IN_LIST known_classes AND NOT class MATCHES "^[a-z0-9-]+(\\|[a-z0-9-]+)+$")
      fail(${number} "the placeholder ${placeholder} has no known class (${known_classes_text}, "
                     "or words joined with |)")
    endif()
    if(name IN_LIST defined)
      fail(${number} "the name \"${name}\" is defined twice")
    endif()
    list(APPEND defined "${name}")
  endforeach()
  string(REGEX MATCHALL "{[^}]*}" used "${application}")
  foreach(placeholder IN LISTS used)
    if(NOT placeholder MATCHES "^{([a-z]+)}$")
      fail(${number} "the application form's ${placeholder} is not {name}")
    endif()
    if(NOT CMAKE_MATCH_1 IN_LIST defined)
      fail(${number} "the application form uses {${CMAKE_MATCH_1}}, which the link does not define")
    endif()
  endforeach()
  if(NOT application MATCHES "^${scheme}:")
    fail(${number} "the application form does not start with the scheme ${scheme}:")
  endif()

  set(row "")
  foreach(value scheme host path query application documented documentation)
    literal(quoted "${${value}}")
    string(APPEND row "${quoted}, ")
  endforeach()
  string(APPEND rows "    {${row}${subdomains}},\n")
  math(EXPR count "${count} + 1")
endforeach()

if(count EQUAL 0)
  message(FATAL_ERROR "${INPUT}: no application link is described")
endif()

set(header "// Written by core/routing/ApplicationLinkTable.cmake from data/application-links.tsv at
// build time; edit that file, not this one.
#pragma once

#include \"routing/ApplicationLinks.h\"

namespace corvane::generated {

// scheme, host, path, query, application, documented, documentation, subdomains
inline constexpr ApplicationLinkForm kApplicationLinkForms[] = {
${rows}};

}  // namespace corvane::generated
")
# Written only when it changes, so a touched but unchanged table rebuilds nothing.
set(previous "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
endif()
if(NOT previous STREQUAL header)
  file(WRITE "${OUTPUT}" "${header}")
endif()
