// The MAT module's messages, each written once; every failure prints one of
// them on standard output and ends the process with status 1.
#pragma once

namespace mat_internal {

// Import.
inline constexpr char kCannotOpen[] = "Error opening MAT file. Maybe the format is wrong.";
inline constexpr char kCannotRead[] = "Error reading the data of the MAT file.";
inline constexpr char kTruncated[] = "The MAT file is truncated: its first variable announces more data than the file holds.";
inline constexpr char kNotRealNumbers[] = "The first variable of the MAT file must hold real numbers (complex, sparse, character, cell and struct variables are not read).";
inline constexpr char kNoData[] = "No se encuentran datos dentro del fichero indicado.";
inline constexpr char kWrongRank[] = "El número de dimensiones debe ser 2 o 3.";
inline constexpr char kTooLarge[] = "The cube in the MAT file is too large.";
inline constexpr char kNoMemoryForCube[] = "Not enough memory to hold the cube of the MAT file.";
// Given on standard error, the file's path in place of %s.
inline constexpr char kAllZeroWarning[] = "Warning: every sample of %s truncated to 0 (its values lie between -1 and 1); scale the data to integers first, e.g. multiply it by 10000.\n";

// Export.
inline constexpr char kCannotCreate[] = "Error creating MAT file.";
inline constexpr char kNoMemoryForValues[] = "No se ha podido reservar memoria para almacenar los datos.";
inline constexpr char kCannotCreateVariable[] = "Error creating variable Quendarix in MAT file.";
inline constexpr char kCannotWriteVariable[] = "Error writing variable Quendarix in MAT file.";
inline constexpr char kWindowOutside[] = "The window to export does not lie inside the cube.";

}  // namespace mat_internal
