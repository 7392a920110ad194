-- Accounts locked out by an administrator: who did it and when. The lock
-- itself is the account's unusable password hash; this row only tells the
-- story. The users are named by id and a copy of the name, without foreign
-- keys, so that deleting a user is answered as before.
CREATE TABLE user_lockouts (
    user_id INTEGER PRIMARY KEY,
    locked_by INTEGER NOT NULL,
    locked_by_name TEXT NOT NULL,
    locked_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);
