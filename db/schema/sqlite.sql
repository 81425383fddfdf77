-- The tables of the tool in an SQLite database file. The file itself is the
-- schema KVSYSTEM: the tool attaches it under that name.
CREATE TABLE IF NOT EXISTS KVS1140TRM (
  TrmNam VARCHAR(255) NOT NULL PRIMARY KEY,  -- terminal name, the row's key
  TrmDtd VARCHAR(99),                        -- time of the latest write, YYYYMMDDHHMISS
  TrmDbe VARCHAR(50),                        -- user who started the load
  TrmDnm VARCHAR(255),                       -- name of the load
  TrmDtp SMALLINT,                           -- type of the load
  TrmDst INTEGER,                            -- status code of the load, NULL while none
  TrmDpg SMALLINT,                           -- progress of the load
  TrmDac SMALLINT                            -- 1 while a load is active
);

CREATE TABLE IF NOT EXISTS KVS113STO (
  StoNum INTEGER,  -- site number
  StoSta INTEGER   -- site status; 4 and 8 keep a site out of the load
);
