// Searched before the system's headers by every room of the core but goods/: the engines'
// client libraries are reached through goods/ (SqliteClient, PgClient) and nowhere else, so
// their types and numbers never spread through the core.
#error "libpq-fe.h: only goods/ reaches the engines' client libraries"
