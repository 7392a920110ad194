// Header-only; this unit keeps the library non-empty.
