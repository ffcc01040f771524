-- SPC tables on SQLite. {S} is "" for the live set and "_TEST" for the test
-- twins. Times are local-time text 'YYYY-MM-DD HH:MM:SS.SSS'.
CREATE TABLE IF NOT EXISTS SPC_CHAR_MASTER{S} (
  CHAR_ID              INTEGER PRIMARY KEY,
  PRD_GRP_1            TEXT    NOT NULL,
  CHAR_TYPE            TEXT    NOT NULL CHECK (CHAR_TYPE IN ('PROCESS', 'QUALITY')),
  CHAR_NAME            TEXT    NOT NULL,
  SAMPLE_SIZE          INTEGER,
  COLLECT_TYPE         TEXT,
  USL                  REAL,
  LSL                  REAL,
  TARGET_VAL           REAL,
  UNIT                 TEXT,
  USE_WEIGHT_REFERENCE TEXT,
  IS_ACTIVE            TEXT    NOT NULL DEFAULT 'Y'
);
CREATE INDEX IF NOT EXISTS IX_CHAR_MASTER{S}_GRP ON SPC_CHAR_MASTER{S} (PRD_GRP_1, IS_ACTIVE);
CREATE INDEX IF NOT EXISTS IX_CHAR_MASTER{S}_NAME ON SPC_CHAR_MASTER{S} (CHAR_NAME);

CREATE TABLE IF NOT EXISTS SPC_MEASURE_GROUP{S} (
  GROUP_ID     INTEGER PRIMARY KEY AUTOINCREMENT,
  MEASURE_DATE TEXT NOT NULL,
  MEASURE_DT   TEXT NOT NULL,
  LOT_NO       TEXT,
  WORKER_ID    TEXT,
  MEMO         TEXT,
  PRD_GRP_1    TEXT,
  PROD         TEXT
);
CREATE INDEX IF NOT EXISTS IX_MEASURE_GROUP{S}_GRP_DATE ON SPC_MEASURE_GROUP{S} (PRD_GRP_1, MEASURE_DATE);
CREATE INDEX IF NOT EXISTS IX_MEASURE_GROUP{S}_DATE ON SPC_MEASURE_GROUP{S} (MEASURE_DATE, MEASURE_DT);
CREATE INDEX IF NOT EXISTS IX_MEASURE_GROUP{S}_LOT ON SPC_MEASURE_GROUP{S} (LOT_NO, PRD_GRP_1, MEASURE_DATE);

CREATE TABLE IF NOT EXISTS SPC_MEASURE_RAW{S} (
  RAW_ID       INTEGER PRIMARY KEY AUTOINCREMENT,
  GROUP_ID     INTEGER NOT NULL REFERENCES SPC_MEASURE_GROUP{S} (GROUP_ID),
  CHAR_ID      INTEGER NOT NULL,
  MEASURE_DATE TEXT    NOT NULL,
  MEASURE_DT   TEXT    NOT NULL,
  USL          REAL,
  LSL          REAL,
  TARGET_VAL   REAL,
  VAL_1 REAL, VAL_2 REAL, VAL_3 REAL, VAL_4 REAL, VAL_5 REAL,
  VAL_6 REAL, VAL_7 REAL, VAL_8 REAL, VAL_9 REAL, VAL_10 REAL,
  REP_VAL      REAL
);
CREATE INDEX IF NOT EXISTS IX_MEASURE_RAW{S}_CHAR_DATE ON SPC_MEASURE_RAW{S} (CHAR_ID, MEASURE_DATE);
CREATE INDEX IF NOT EXISTS IX_MEASURE_RAW{S}_GROUP ON SPC_MEASURE_RAW{S} (GROUP_ID);
-- The newest samples of a characteristic over all days (control charts);
-- GROUP_ID breaks ties of MEASURE_DT inside the index.
CREATE INDEX IF NOT EXISTS IX_MEASURE_RAW{S}_CHAR_DT ON SPC_MEASURE_RAW{S} (CHAR_ID, MEASURE_DT, GROUP_ID);

CREATE TABLE IF NOT EXISTS SPC_OPERATOR_USER{S} (
  USER_ID    TEXT NOT NULL PRIMARY KEY,
  USER_NAME  TEXT NOT NULL,
  PASSWORD   TEXT NOT NULL,
  PRD_GRP_1  TEXT,
  IS_ADMIN   TEXT NOT NULL DEFAULT 'N',
  IS_ACTIVE  TEXT NOT NULL DEFAULT 'Y',
  REG_DT     TEXT DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')),
  LAST_LOGIN TEXT
);

CREATE TABLE IF NOT EXISTS SPC_WEIGHT_REFERENCE{S} (
  PROD      TEXT    NOT NULL,
  CHAR_ID   INTEGER NOT NULL,
  REF_VAL   REAL    NOT NULL,
  PRD_GRP_1 TEXT,
  FIRST_LOT TEXT,
  REG_USER  TEXT,
  REG_DT    TEXT,
  CONSTRAINT UQ_WEIGHT_REFERENCE{S} UNIQUE (PROD, CHAR_ID)
);

-- Traces kept beside the data: a sample deleted because it was measured
-- again (its group row and raw values as they were, who, when, why, and the
-- GROUP_ID of the sample that replaced it), and every account change (who,
-- whose account, what; never a password or its digest). Written in the same
-- transaction as the deletion or the change.
CREATE TABLE IF NOT EXISTS SPC_SAMPLE_AUDIT{S} (
  AUDIT_ID             INTEGER PRIMARY KEY AUTOINCREMENT,
  AUDIT_DT             TEXT    NOT NULL,
  ACTOR_ID             TEXT,
  REASON               TEXT    NOT NULL,
  GROUP_ID             INTEGER NOT NULL,
  REPLACED_BY_GROUP_ID INTEGER,
  MEASURE_DATE         TEXT,
  MEASURE_DT           TEXT,
  LOT_NO               TEXT,
  WORKER_ID            TEXT,
  MEMO                 TEXT,
  PRD_GRP_1            TEXT,
  PROD                 TEXT,
  RAW_ID               INTEGER,
  CHAR_ID              INTEGER,
  USL                  REAL,
  LSL                  REAL,
  TARGET_VAL           REAL,
  VAL_1 REAL, VAL_2 REAL, VAL_3 REAL, VAL_4 REAL, VAL_5 REAL,
  VAL_6 REAL, VAL_7 REAL, VAL_8 REAL, VAL_9 REAL, VAL_10 REAL,
  REP_VAL              REAL
);

CREATE TABLE IF NOT EXISTS SPC_ACCOUNT_AUDIT{S} (
  AUDIT_ID  INTEGER PRIMARY KEY AUTOINCREMENT,
  AUDIT_DT  TEXT NOT NULL,
  ACTOR_ID  TEXT,
  USER_ID   TEXT NOT NULL,
  ACTION    TEXT NOT NULL,
  DETAIL    TEXT
);

-- The accounts that must choose a new password at their next login: a new
-- account and one whose password was reset, until its operator changed it.
-- A table of its own, so that the operator table keeps exactly its columns.
CREATE TABLE IF NOT EXISTS SPC_PASSWORD_CHANGE{S} (
  USER_ID     TEXT NOT NULL PRIMARY KEY,
  REQUIRED_DT TEXT NOT NULL
);

-- Changes the clients sent with a request id, and the answer each produced:
-- a change that comes again with a known id changes nothing and gets the
-- first answer. Written in the same transaction as the change; rows older
-- than [DATABASE] request_retention_days are removed now and then.
CREATE TABLE IF NOT EXISTS SPC_REQUEST{S} (
  REQUEST_ID TEXT NOT NULL PRIMARY KEY,
  ACTION     TEXT NOT NULL,
  ANSWER     TEXT,
  CREATED_DT TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS IX_REQUEST{S}_CREATED ON SPC_REQUEST{S} (CREATED_DT);

-- The last lot number drawn per product group, characteristic and day, so
-- that the next one is found without reading the day's samples and is never
-- one that a deleted sample had.
CREATE TABLE IF NOT EXISTS SPC_LOT_COUNTER{S} (
  PRD_GRP_1    TEXT    NOT NULL,
  CHAR_ID      INTEGER NOT NULL,
  MEASURE_DATE TEXT    NOT NULL,
  LAST_NO      INTEGER NOT NULL,
  PRIMARY KEY (PRD_GRP_1, CHAR_ID, MEASURE_DATE)
);

-- Out-of-control events. The plant's lists of assignable causes and
-- corrective actions (KIND 'CAUSE' or 'ACTION'; PRD_GRP_1 NULL: offered to
-- every product group); one event per sample that was out of specification
-- or broke a run test when it was saved (EVENT_KIND 'SPEC', 'RULE' or
-- 'SPEC_RULE'; RULES the tests broken, e.g. '1,5'); and what was recorded
-- on it. Records are only ever added: the newest counts, the others stay
-- as the trail. An event without a record is open.
CREATE TABLE IF NOT EXISTS SPC_REASON_CODE{S} (
  KIND      TEXT NOT NULL CHECK (KIND IN ('CAUSE', 'ACTION')),
  CODE      TEXT NOT NULL,
  CODE_TEXT TEXT NOT NULL,
  IS_ACTIVE TEXT NOT NULL DEFAULT 'Y' CHECK (IS_ACTIVE IN ('Y', 'N')),
  PRD_GRP_1 TEXT,
  PRIMARY KEY (KIND, CODE)
);
CREATE TABLE IF NOT EXISTS SPC_OOC_EVENT{S} (
  EVENT_ID   INTEGER PRIMARY KEY AUTOINCREMENT,
  GROUP_ID   INTEGER NOT NULL UNIQUE,
  CHAR_ID    INTEGER NOT NULL,
  EVENT_KIND TEXT    NOT NULL,
  RULES      TEXT,
  CREATED_DT TEXT    NOT NULL
);
CREATE INDEX IF NOT EXISTS IX_OOC_EVENT{S}_CHAR ON SPC_OOC_EVENT{S} (CHAR_ID, GROUP_ID);
CREATE TABLE IF NOT EXISTS SPC_OOC_RECORD{S} (
  RECORD_ID   INTEGER PRIMARY KEY AUTOINCREMENT,
  EVENT_ID    INTEGER NOT NULL REFERENCES SPC_OOC_EVENT{S} (EVENT_ID),
  CAUSE_CODE  TEXT    NOT NULL,
  ACTION_CODE TEXT    NOT NULL,
  COMMENTS    TEXT,
  RECORDED_BY TEXT    NOT NULL,
  RECORDED_DT TEXT    NOT NULL
);
CREATE INDEX IF NOT EXISTS IX_OOC_RECORD{S}_EVENT ON SPC_OOC_RECORD{S} (EVENT_ID, RECORD_ID);

-- Control limits a quality engineer fixed from a baseline of samples: in
-- force from EFFECTIVE_FROM (the server's time when the set was made) until
-- the next set or ENDED_AT. BASE_FROM/BASE_TO are the measuring times of the
-- baseline's first and last sample, BASE_LAST_K the count asked for.
-- SPC_CHAR_AUDIT traces every change of a characteristic and its limits,
-- one row per field with its value before and after. SPC_CHAR_INTERVAL
-- holds the sampling interval of a characteristic, in minutes.
CREATE TABLE IF NOT EXISTS SPC_LIMIT_SET{S} (
  SET_ID         INTEGER PRIMARY KEY AUTOINCREMENT,
  CHAR_ID        INTEGER NOT NULL,
  CHART_TYPE     TEXT    NOT NULL,
  CENTER         REAL    NOT NULL,
  SIGMA_WITHIN   REAL    NOT NULL,
  R_CENTER       REAL,
  BASE_FROM      TEXT    NOT NULL,
  BASE_TO        TEXT    NOT NULL,
  BASE_LAST_K    INTEGER,
  SUBGROUPS      INTEGER NOT NULL,
  EXCLUDED       INTEGER NOT NULL,
  REASON         TEXT    NOT NULL,
  CREATED_BY     TEXT    NOT NULL,
  EFFECTIVE_FROM TEXT    NOT NULL,
  ENDED_AT       TEXT,
  END_REASON     TEXT,
  ENDED_BY       TEXT
);
CREATE INDEX IF NOT EXISTS IX_LIMIT_SET{S}_CHAR ON SPC_LIMIT_SET{S} (CHAR_ID, EFFECTIVE_FROM);
CREATE TABLE IF NOT EXISTS SPC_CHAR_AUDIT{S} (
  AUDIT_ID   INTEGER PRIMARY KEY AUTOINCREMENT,
  AUDIT_DT   TEXT    NOT NULL,
  ACTOR_ID   TEXT,
  CHAR_ID    INTEGER NOT NULL,
  ACTION     TEXT    NOT NULL,
  FIELD      TEXT,
  BEFORE_VAL TEXT,
  AFTER_VAL  TEXT,
  REASON     TEXT
);
CREATE TABLE IF NOT EXISTS SPC_CHAR_INTERVAL{S} (
  CHAR_ID      INTEGER PRIMARY KEY,
  INTERVAL_MIN INTEGER NOT NULL
);

-- The web pages' sign-ins (spc-relay [WEB]), one pair of tables for both
-- table sets: the accounts are the live set's administrators. A session is
-- kept as the SHA-256 of its cookie token; times are Unix seconds (UTC).
-- SPC_WEB_SIGNIN counts refused sign-ins in a row per user id and holds the
-- lockout's end.
CREATE TABLE IF NOT EXISTS SPC_WEB_SESSION (
  TOKEN_HASH TEXT    NOT NULL PRIMARY KEY,
  USER_ID    TEXT    NOT NULL,
  CREATED_AT INTEGER NOT NULL,
  EXPIRES_AT INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS IX_WEB_SESSION_EXPIRES ON SPC_WEB_SESSION (EXPIRES_AT);
CREATE TABLE IF NOT EXISTS SPC_WEB_SIGNIN (
  USER_ID      TEXT    NOT NULL PRIMARY KEY,
  FAILURES     INTEGER NOT NULL DEFAULT 0,
  LOCKED_UNTIL INTEGER NOT NULL DEFAULT 0
);
