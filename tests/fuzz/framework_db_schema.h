// The framework's table of feature entries, for fuzz targets that keep an
// in-memory database of the framework's layout.
#pragma once

namespace qvfuzz {

inline constexpr char kFeatureTableSchema[] =
    "CREATE TABLE IF NOT EXISTS EIGEN_INFO(ID INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, UID INTEGER NOT NULL, "
    "UUID TEXT, BioType INTEGER NOT NULL, Driver TEXT NOT NULL, EigenIndex INTEGER NOT NULL, "
    "EigenIndexName TEXT NOT NULL, SampleNo INTEGER NOT NULL, EigenData TEXT NOT NULL)";

}  // namespace qvfuzz
