#pragma once

#include <QString>

// Simulated devices for tests that run the program on the simulated bus.

// A Vemo2 (firmware 2.10) that updates quickly: restart and erase 50 ms,
// its loader saying "Flash is BLANK" by itself. As a JSON object for a sim
// file's device list; more: further fields (", \"eraseDelayMs\": 15000").
QString quickVemo2(const QString &id, const QString &serial, const QString &more = QString());

// A sim file at path with devices (JSON objects, joined by commas): path,
// or empty when it could not be written.
QString writeSimFile(const QString &path, const QString &devices);
