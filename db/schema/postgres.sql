-- The tables of the tool in PostgreSQL, in the schema kvsystem (the session
-- statement's KVSYSTEM folds to it). Run as the owner the tool logs in as, or
-- grant it USAGE on the schema, SELECT on both tables and UPDATE on the first.
CREATE SCHEMA IF NOT EXISTS kvsystem;

CREATE TABLE IF NOT EXISTS kvsystem.kvs1140trm (
  trmnam varchar(255) NOT NULL PRIMARY KEY,  -- terminal name, the row's key
  trmdtd varchar(99),                        -- time of the latest write, YYYYMMDDHHMISS
  trmdbe varchar(50),                        -- user who started the load
  trmdnm varchar(255),                       -- name of the load
  trmdtp smallint,                           -- type of the load
  trmdst integer,                            -- status code of the load, NULL while none
  trmdpg smallint,                           -- progress of the load
  trmdac smallint                            -- 1 while a load is active
);

CREATE TABLE IF NOT EXISTS kvsystem.kvs113sto (
  stonum numeric(10),  -- site number
  stosta numeric(5)    -- site status; 4 and 8 keep a site out of the load
);
