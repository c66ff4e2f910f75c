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
