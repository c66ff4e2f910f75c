-- The site's tables. Safe to apply any number of times.

CREATE TABLE IF NOT EXISTS accounts (
    id        int4 GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    username  text NOT NULL UNIQUE,
    password  text,
    color     int NOT NULL DEFAULT 0,
    firstname text NOT NULL,
    lastname  text NOT NULL,
    email     text NOT NULL,
    created   timestamptz NOT NULL,
    stripe_id text NOT NULL DEFAULT ''
);

-- Raised to end every session of the account: a password change or reset,
-- or "sign out everywhere". A session cookie carries the generation it was
-- signed in under and counts only while it matches (one written before the
-- column existed carries none and counts as 0).
ALTER TABLE accounts
    ADD COLUMN IF NOT EXISTS session_generation int4 NOT NULL DEFAULT 0;

-- Every status Stripe reports for a subscription.
DO $$
BEGIN
    IF to_regtype('subscription_status') IS NULL THEN
        CREATE TYPE subscription_status AS ENUM (
            'incomplete', 'incomplete_expired', 'trialing', 'active',
            'past_due', 'canceled', 'unpaid', 'paused');
    END IF;
END
$$;

-- The unique stripe_subscription_id is what keeps a replayed checkout event
-- from being recorded twice.
CREATE TABLE IF NOT EXISTS subscriptions (
    id                     int4 GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    account_id             int4 NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
    stripe_subscription_id text NOT NULL UNIQUE,
    stripe_checkout_id     text NOT NULL,
    status                 subscription_status NOT NULL
);

-- When the stored status was fetched from Stripe: a fetch that started earlier
-- never overwrites the answer of one that started later, whatever order
-- Stripe's deliveries arrive in.
ALTER TABLE subscriptions
    ADD COLUMN IF NOT EXISTS status_checked timestamptz NOT NULL DEFAULT '-infinity';

-- What the player is told of the plan, from the same fetch as the status (and
-- kept with it, so never older than it): when the paid period ends, whether
-- the plan stops then or at cancel_at, and when a trial ends. NULL where
-- Stripe has none.
ALTER TABLE subscriptions
    ADD COLUMN IF NOT EXISTS current_period_end   timestamptz,
    ADD COLUMN IF NOT EXISTS cancel_at_period_end boolean NOT NULL DEFAULT false,
    ADD COLUMN IF NOT EXISTS cancel_at            timestamptz,
    ADD COLUMN IF NOT EXISTS trial_end            timestamptz;

-- The page where the player confirms a payment that waits for the bank (a
-- card's 3-D Secure): the hosted page of the invoice Stripe said needs it,
-- '' while none did.
ALTER TABLE subscriptions
    ADD COLUMN IF NOT EXISTS confirmation_url text NOT NULL DEFAULT '';

-- The billing mails sent, one per invoice (or trial) and kind: written in the
-- statement that queues the mail, so that however often Stripe delivers an
-- event, and deliveries at once, one mail goes out. object_key is the
-- invoice's id, or the subscription's id and the trial's end.
CREATE TABLE IF NOT EXISTS billing_mails (
    object_key text NOT NULL,
    kind       text NOT NULL,
    account_id int4 NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
    queued     timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (object_key, kind)
);
CREATE INDEX IF NOT EXISTS billing_mails_account_id ON billing_mails (account_id);

-- Password reset links. Only the SHA-256 of a link's token is kept, so the
-- table cannot be used to reset anybody's password; a link works once,
-- within an hour, and every link of an account stops working when one is used.
CREATE TABLE IF NOT EXISTS password_resets (
    token_hash bytea PRIMARY KEY,
    account_id int4 NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
    expires    timestamptz NOT NULL,
    used       boolean NOT NULL DEFAULT false
);
CREATE INDEX IF NOT EXISTS password_resets_account_id ON password_resets (account_id);

-- When each account was last sent a reset link: one row per account, whose
-- conflict settles two requests at once, so at most one mail a minute goes out.
CREATE TABLE IF NOT EXISTS password_reset_mails (
    account_id int4 PRIMARY KEY REFERENCES accounts (id) ON DELETE CASCADE,
    sent       timestamptz NOT NULL
);

-- Mail waiting for the mail server: written in the same statement as what
-- it announces, and deleted once sent or given up, so a stop or a busy mail
-- server loses nothing. Every instance's sender takes due rows with
-- FOR UPDATE SKIP LOCKED and leases them while it sends, so no row is sent
-- twice. The body is sealed, in base64 (it may carry a reset link); reset_token_hash
-- names the link to withdraw when the mail is given up.
CREATE TABLE IF NOT EXISTS mail_outbox (
    id               int8 GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    recipient        text NOT NULL,
    subject          text NOT NULL,
    body             text NOT NULL,
    reset_token_hash bytea,
    created          timestamptz NOT NULL DEFAULT now(),
    next_attempt     timestamptz NOT NULL DEFAULT now(),
    attempts         int4 NOT NULL DEFAULT 0,
    last_error       text NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS mail_outbox_next_attempt ON mail_outbox (next_attempt);

-- The reset mails each address was sent in the last hour, whatever the
-- accounts that gave it: one row per address, whose conflict settles two
-- requests at once.
CREATE TABLE IF NOT EXISTS reset_mail_recipients (
    address text PRIMARY KEY,
    sent    timestamptz[] NOT NULL
);

-- Sign-in throttling, shared by every instance. One row per failed login (a
-- wrong password or a name no account has): the limits count the rows within
-- their windows, per name and address, per address and per name. Rows older
-- than the longest window (an hour) are deleted by the instances' housekeeping.
CREATE TABLE IF NOT EXISTS login_failures (
    username text NOT NULL,
    address  text NOT NULL,
    at       timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX IF NOT EXISTS login_failures_username ON login_failures (username, at);
CREATE INDEX IF NOT EXISTS login_failures_address ON login_failures (address, at);
CREATE INDEX IF NOT EXISTS login_failures_at ON login_failures (at);

-- Wrong current passwords given to the password change form, per account.
CREATE TABLE IF NOT EXISTS password_check_failures (
    account_id int4 NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
    at         timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX IF NOT EXISTS password_check_failures_account_id ON password_check_failures (account_id, at);
CREATE INDEX IF NOT EXISTS password_check_failures_at ON password_check_failures (at);

-- Requests for a reset link, per client address.
CREATE TABLE IF NOT EXISTS reset_requests (
    address text NOT NULL,
    at      timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX IF NOT EXISTS reset_requests_address ON reset_requests (address, at);
CREATE INDEX IF NOT EXISTS reset_requests_at ON reset_requests (at);

-- Two-factor sign-in, one row per account that has begun to turn it on. The
-- secrets are sealed (AES-256-GCM under TWO_FACTOR_KEY, the account id as
-- associated data) and kept as base64: `pending` while it waits for its
-- first code, `secret` once that code turned it on. `last_step` is the time
-- step of the last code taken, so that each code signs in once.
CREATE TABLE IF NOT EXISTS two_factor (
    account_id int4 PRIMARY KEY REFERENCES accounts (id) ON DELETE CASCADE,
    enabled    boolean NOT NULL DEFAULT false,
    secret     text,
    pending    text,
    last_step  int8 NOT NULL DEFAULT 0
);

-- Codes tried against the account, so that guessing is slow however often
-- the password is entered and from however many addresses: `code_failures`
-- holds when each wrong code (or one still being checked) was tried, within
-- the window; a right code empties it. `codes_tried` only grows: a sign-in
-- notes it at the password and may try a few codes beyond it. `pending_since`
-- is when the secret waiting for its first code was made.
ALTER TABLE two_factor
    ADD COLUMN IF NOT EXISTS code_failures timestamptz[] NOT NULL DEFAULT '{}',
    ADD COLUMN IF NOT EXISTS codes_tried int8 NOT NULL DEFAULT 0,
    ADD COLUMN IF NOT EXISTS pending_since timestamptz;

-- Recovery codes, keyed hashes only; a code's row goes when it is used.
CREATE TABLE IF NOT EXISTS recovery_codes (
    account_id int4 NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
    code_hash  text NOT NULL,
    PRIMARY KEY (account_id, code_hash)
);

-- One row per signed-in browser. The cookie carries the session's random id
-- beside the account and its generation; only the id's SHA-256 is kept here,
-- so the table cannot be used to sign anybody in. The login gate counts a
-- cookie that names a session only while its row is here and live: unused
-- for less than 30 days and begun less than 180 days ago (housekeeping
-- deletes the others). Ending a session deletes its row. `handle` names the
-- session on the account page, which never shows the id. `last_used` is
-- written by the gate at most once every 5 minutes.
CREATE TABLE IF NOT EXISTS sessions (
    id_hash    bytea PRIMARY KEY,
    handle     uuid NOT NULL UNIQUE DEFAULT gen_random_uuid(),
    account_id int4 NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
    began      timestamptz NOT NULL DEFAULT now(),
    last_used  timestamptz NOT NULL DEFAULT now(),
    address    text NOT NULL,
    browser    text NOT NULL
);
CREATE INDEX IF NOT EXISTS sessions_account_id ON sessions (account_id);
CREATE INDEX IF NOT EXISTS sessions_last_used ON sessions (last_used);
CREATE INDEX IF NOT EXISTS sessions_began ON sessions (began);

-- What happened to the security of each account, for the player to see
-- (sign-ins from new browsers, password and two-factor changes, sign-outs
-- everywhere, bursts of failed sign-ins): the client address as the sign-in
-- limits count it and a short description of the browser, never the raw
-- User-Agent. Rows older than 90 days are deleted by the housekeeping.
CREATE TABLE IF NOT EXISTS security_events (
    id         int8 GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    account_id int4 NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
    kind       text NOT NULL,
    at         timestamptz NOT NULL DEFAULT now(),
    address    text NOT NULL,
    browser    text NOT NULL,
    detail     text NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS security_events_account_id ON security_events (account_id, at, id);
CREATE INDEX IF NOT EXISTS security_events_at ON security_events (at);

-- The notices mailed about each account's security events, one row per
-- account whose conflict settles events at once: `mailed` holds when each
-- notice of the last hour was queued (at most 10 an hour), `held_back` how
-- many events were not mailed since the last notice, `told_held_back` how
-- many of them the last notice told of. `failures_noted` is when failed
-- sign-ins were last recorded as an event, at most once per 15 minutes.
CREATE TABLE IF NOT EXISTS security_notices (
    account_id     int4 PRIMARY KEY REFERENCES accounts (id) ON DELETE CASCADE,
    mailed         timestamptz[] NOT NULL DEFAULT '{}',
    held_back      int4 NOT NULL DEFAULT 0,
    told_held_back int4 NOT NULL DEFAULT 0,
    failures_noted timestamptz NOT NULL DEFAULT '-infinity'
);

-- The e-mail address the player proved to read, and when: the account's
-- address counts as confirmed while it is the one in email_confirmed.
-- Accounts from before confirmation existed have neither, so count as
-- unconfirmed. stripe_customer_stale is set with every change of the address
-- or the names and cleared once the Stripe customer carries them; billing-sync
-- mends the customers of the accounts it marks.
ALTER TABLE accounts
    ADD COLUMN IF NOT EXISTS email_confirmed text,
    ADD COLUMN IF NOT EXISTS email_confirmed_at timestamptz,
    ADD COLUMN IF NOT EXISTS stripe_customer_stale boolean NOT NULL DEFAULT false;

-- Links that confirm an e-mail address, mailed to it. `confirm` links confirm
-- the account's address as it is; a `change` link makes `address` the
-- account's, confirmed, and is the pending change the account page shows.
-- Only the SHA-256 of a link's token is kept; a link works once (its row is
-- deleted), within 48 hours, and a new link of a kind withdraws the account's
-- earlier ones of that kind. `requested_from` is the client address that
-- asked for a change, for the notice to the old address.
CREATE TABLE IF NOT EXISTS email_verifications (
    token_hash     bytea PRIMARY KEY,
    account_id     int4 NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
    kind           text NOT NULL CHECK (kind IN ('confirm', 'change')),
    address        text NOT NULL,
    requested_from text NOT NULL DEFAULT '',
    created        timestamptz NOT NULL DEFAULT now(),
    expires        timestamptz NOT NULL
);
CREATE INDEX IF NOT EXISTS email_verifications_account_id ON email_verifications (account_id);

-- When each account asked for links of each kind within the last hour (the
-- link mailed at registration is not counted): one row per account and kind,
-- whose conflict settles two requests at once.
CREATE TABLE IF NOT EXISTS email_verification_mails (
    account_id int4 NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
    kind       text NOT NULL,
    sent       timestamptz[] NOT NULL,
    PRIMARY KEY (account_id, kind)
);

-- Passkeys (WebAuthn credentials), each of one account. The credential id is
-- unique across the site: the sign-in finds the passkey by it. The public key
-- is the COSE_Key as the authenticator sent it; sign_count is its signature
-- counter (0 when the authenticator keeps none).
CREATE TABLE IF NOT EXISTS passkeys (
    id            int8 GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    account_id    int4 NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
    credential_id bytea NOT NULL UNIQUE CHECK (octet_length(credential_id) BETWEEN 1 AND 1023),
    public_key    bytea NOT NULL,
    sign_count    int8 NOT NULL DEFAULT 0,
    transports    text NOT NULL DEFAULT '',
    name          text NOT NULL,
    created       timestamptz NOT NULL DEFAULT now(),
    last_used     timestamptz
);
CREATE INDEX IF NOT EXISTS passkeys_account ON passkeys (account_id);

-- The opaque user handle each account's passkeys carry: random, made when the
-- account adds its first passkey, never its id or name.
CREATE TABLE IF NOT EXISTS passkey_users (
    account_id  int4 PRIMARY KEY REFERENCES accounts (id) ON DELETE CASCADE,
    user_handle bytea NOT NULL UNIQUE
);

-- The challenges handed out for the passkey ceremonies, each usable once
-- until it expires (5 minutes): for adding a passkey to an account (whose
-- password was given), or for a sign-in. `address` is the client that asked,
-- so that one client cannot fill the table.
CREATE TABLE IF NOT EXISTS passkey_challenges (
    challenge  bytea PRIMARY KEY,
    purpose    text NOT NULL CHECK (purpose IN ('register', 'sign_in')),
    account_id int4 REFERENCES accounts (id) ON DELETE CASCADE,
    address    text NOT NULL,
    expires    timestamptz NOT NULL
);
CREATE INDEX IF NOT EXISTS passkey_challenges_address ON passkey_challenges (address, expires);
CREATE INDEX IF NOT EXISTS passkey_challenges_expires ON passkey_challenges (expires);

-- An operator's lock (siteadmin lock): while locked_at is set the account
-- signs in by no means, and locking ends its sessions. locked_reason and
-- locked_by (the operator's system user) say why and who.
ALTER TABLE accounts
    ADD COLUMN IF NOT EXISTS locked_at timestamptz,
    ADD COLUMN IF NOT EXISTS locked_reason text NOT NULL DEFAULT '',
    ADD COLUMN IF NOT EXISTS locked_by text NOT NULL DEFAULT '';

-- When each account downloaded its data within the last hour: one row per
-- account, whose conflict settles two downloads at once.
CREATE TABLE IF NOT EXISTS data_exports (
    account_id int4 PRIMARY KEY REFERENCES accounts (id) ON DELETE CASCADE,
    taken      timestamptz[] NOT NULL
);
