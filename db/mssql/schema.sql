-- SPC tables on SQL Server, for the database administrator. The program
-- itself creates nothing on SQL Server. Run once for the live set and once
-- with every _TEST name for the test twins (replace {S} by "" or "_TEST").
USE ZAR;
GO

CREATE TABLE dbo.SPC_CHAR_MASTER{S} (
  CHAR_ID              INT            NOT NULL PRIMARY KEY,
  PRD_GRP_1            NVARCHAR(50)   NOT NULL,
  CHAR_TYPE            VARCHAR(10)    NOT NULL CHECK (CHAR_TYPE IN ('PROCESS', 'QUALITY')),
  CHAR_NAME            NVARCHAR(200)  NOT NULL,
  SAMPLE_SIZE          INT            NULL,
  COLLECT_TYPE         VARCHAR(20)    NULL,
  USL                  FLOAT          NULL,
  LSL                  FLOAT          NULL,
  TARGET_VAL           FLOAT          NULL,
  UNIT                 NVARCHAR(20)   NULL,
  USE_WEIGHT_REFERENCE CHAR(1)        NULL,
  IS_ACTIVE            CHAR(1)        NOT NULL DEFAULT 'Y'
);
CREATE INDEX IX_CHAR_MASTER{S}_GRP ON dbo.SPC_CHAR_MASTER{S} (PRD_GRP_1, IS_ACTIVE);
CREATE INDEX IX_CHAR_MASTER{S}_NAME ON dbo.SPC_CHAR_MASTER{S} (CHAR_NAME);
GO

CREATE TABLE dbo.SPC_MEASURE_GROUP{S} (
  GROUP_ID     BIGINT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  MEASURE_DATE VARCHAR(10)    NOT NULL,
  MEASURE_DT   DATETIME2(7)   NOT NULL,
  LOT_NO       NVARCHAR(100)  NULL,
  WORKER_ID    NVARCHAR(50)   NULL,
  MEMO         NVARCHAR(500)  NULL,
  PRD_GRP_1    NVARCHAR(50)   NULL,
  PROD         NVARCHAR(100)  NULL
);
CREATE INDEX IX_MEASURE_GROUP{S}_GRP_DATE ON dbo.SPC_MEASURE_GROUP{S} (PRD_GRP_1, MEASURE_DATE);
CREATE INDEX IX_MEASURE_GROUP{S}_DATE ON dbo.SPC_MEASURE_GROUP{S} (MEASURE_DATE, MEASURE_DT);
CREATE INDEX IX_MEASURE_GROUP{S}_LOT ON dbo.SPC_MEASURE_GROUP{S} (LOT_NO, PRD_GRP_1, MEASURE_DATE);
GO

CREATE TABLE dbo.SPC_MEASURE_RAW{S} (
  RAW_ID       BIGINT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  GROUP_ID     BIGINT NOT NULL REFERENCES dbo.SPC_MEASURE_GROUP{S} (GROUP_ID),
  CHAR_ID      INT    NOT NULL,
  MEASURE_DATE VARCHAR(10)  NOT NULL,
  MEASURE_DT   DATETIME2(7) NOT NULL,
  USL FLOAT NULL, LSL FLOAT NULL, TARGET_VAL FLOAT NULL,
  VAL_1 FLOAT NULL, VAL_2 FLOAT NULL, VAL_3 FLOAT NULL, VAL_4 FLOAT NULL, VAL_5 FLOAT NULL,
  VAL_6 FLOAT NULL, VAL_7 FLOAT NULL, VAL_8 FLOAT NULL, VAL_9 FLOAT NULL, VAL_10 FLOAT NULL,
  REP_VAL FLOAT NULL
);
CREATE INDEX IX_MEASURE_RAW{S}_CHAR_DATE ON dbo.SPC_MEASURE_RAW{S} (CHAR_ID, MEASURE_DATE);
CREATE INDEX IX_MEASURE_RAW{S}_GROUP ON dbo.SPC_MEASURE_RAW{S} (GROUP_ID);
-- The newest samples of a characteristic over all days (control charts);
-- GROUP_ID breaks ties of MEASURE_DT inside the index.
CREATE INDEX IX_MEASURE_RAW{S}_CHAR_DT ON dbo.SPC_MEASURE_RAW{S} (CHAR_ID, MEASURE_DT, GROUP_ID);
GO

CREATE TABLE dbo.SPC_OPERATOR_USER{S} (
  USER_ID    NVARCHAR(50)  NOT NULL PRIMARY KEY,
  USER_NAME  NVARCHAR(100) NOT NULL,
  PASSWORD   CHAR(64)      NOT NULL,
  PRD_GRP_1  NVARCHAR(200) NULL,
  IS_ADMIN   CHAR(1)       NOT NULL DEFAULT 'N',
  IS_ACTIVE  CHAR(1)       NOT NULL DEFAULT 'Y',
  REG_DT     DATETIME      NULL DEFAULT GETDATE(),
  LAST_LOGIN DATETIME      NULL
);
GO

CREATE TABLE dbo.SPC_WEIGHT_REFERENCE{S} (
  PROD      NVARCHAR(100) NOT NULL,
  CHAR_ID   INT           NOT NULL,
  REF_VAL   FLOAT         NOT NULL,
  PRD_GRP_1 NVARCHAR(50)  NULL,
  FIRST_LOT NVARCHAR(100) NULL,
  REG_USER  NVARCHAR(50)  NULL,
  REG_DT    DATETIME      NULL,
  CONSTRAINT UQ_WEIGHT_REFERENCE{S} UNIQUE (PROD, CHAR_ID)
);
GO

-- Traces kept beside the data: a sample deleted because it was measured
-- again (its group row and raw values as they were, who, when, why, and the
-- GROUP_ID of the sample that replaced it), and every account change (who,
-- whose account, what; never a password or its digest). The program writes
-- them in the same transaction as the deletion or the change; while a table
-- is missing it says so once and goes on without that trace.
CREATE TABLE dbo.SPC_SAMPLE_AUDIT{S} (
  AUDIT_ID             BIGINT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  AUDIT_DT             DATETIME       NOT NULL,
  ACTOR_ID             NVARCHAR(50)   NULL,
  REASON               NVARCHAR(50)   NOT NULL,
  GROUP_ID             BIGINT         NOT NULL,
  REPLACED_BY_GROUP_ID BIGINT         NULL,
  MEASURE_DATE         VARCHAR(10)    NULL,
  MEASURE_DT           DATETIME2(7)   NULL,
  LOT_NO               NVARCHAR(100)  NULL,
  WORKER_ID            NVARCHAR(50)   NULL,
  MEMO                 NVARCHAR(500)  NULL,
  PRD_GRP_1            NVARCHAR(50)   NULL,
  PROD                 NVARCHAR(100)  NULL,
  RAW_ID               BIGINT         NULL,
  CHAR_ID              INT            NULL,
  USL FLOAT NULL, LSL FLOAT NULL, TARGET_VAL FLOAT NULL,
  VAL_1 FLOAT NULL, VAL_2 FLOAT NULL, VAL_3 FLOAT NULL, VAL_4 FLOAT NULL, VAL_5 FLOAT NULL,
  VAL_6 FLOAT NULL, VAL_7 FLOAT NULL, VAL_8 FLOAT NULL, VAL_9 FLOAT NULL, VAL_10 FLOAT NULL,
  REP_VAL FLOAT NULL
);
GO

CREATE TABLE dbo.SPC_ACCOUNT_AUDIT{S} (
  AUDIT_ID  BIGINT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  AUDIT_DT  DATETIME      NOT NULL,
  ACTOR_ID  NVARCHAR(50)  NULL,
  USER_ID   NVARCHAR(50)  NOT NULL,
  ACTION    VARCHAR(20)   NOT NULL,
  DETAIL    NVARCHAR(500) NULL
);
GO

-- The accounts that must choose a new password at their next login: a new
-- account and one whose password was reset, until its operator changed it.
-- A table of its own, so that the operator table keeps exactly its columns.
-- While it is missing, logins never ask for a change and the program says so
-- once.
CREATE TABLE dbo.SPC_PASSWORD_CHANGE{S} (
  USER_ID     NVARCHAR(50) NOT NULL PRIMARY KEY,
  REQUIRED_DT DATETIME     NOT NULL
);
GO

-- Changes the clients sent with a request id, and the answer each produced:
-- a change that comes again with a known id changes nothing and gets the
-- first answer. Written in the same transaction as the change; rows older
-- than [DATABASE] request_retention_days are removed now and then. While the
-- table is missing the program says so once and never sends a change twice.
CREATE TABLE dbo.SPC_REQUEST{S} (
  REQUEST_ID VARCHAR(36)    NOT NULL PRIMARY KEY,
  ACTION     VARCHAR(64)    NOT NULL,
  ANSWER     NVARCHAR(MAX)  NULL,
  CREATED_DT DATETIME2(3)   NOT NULL
);
CREATE INDEX IX_REQUEST{S}_CREATED ON dbo.SPC_REQUEST{S} (CREATED_DT);
GO

-- The web pages' sign-ins (spc-relay [WEB]), one pair of tables for both
-- table sets (the accounts are the live set's administrators), so each is
-- created only where it is missing: the second run with _TEST leaves them.
-- A session is kept as the SHA-256 of its cookie token; times are Unix
-- seconds (UTC). SPC_WEB_SIGNIN counts refused sign-ins in a row per user
-- id and holds the lockout's end.
IF OBJECT_ID(N'dbo.SPC_WEB_SESSION', N'U') IS NULL
BEGIN
  CREATE TABLE dbo.SPC_WEB_SESSION (
    TOKEN_HASH CHAR(64)      NOT NULL PRIMARY KEY,
    USER_ID    NVARCHAR(50)  NOT NULL,
    CREATED_AT BIGINT        NOT NULL,
    EXPIRES_AT BIGINT        NOT NULL
  );
  CREATE INDEX IX_WEB_SESSION_EXPIRES ON dbo.SPC_WEB_SESSION (EXPIRES_AT);
END;
GO
IF OBJECT_ID(N'dbo.SPC_WEB_SIGNIN', N'U') IS NULL
  CREATE TABLE dbo.SPC_WEB_SIGNIN (
    USER_ID      NVARCHAR(50)  NOT NULL PRIMARY KEY,
    FAILURES     INT           NOT NULL DEFAULT 0,
    LOCKED_UNTIL BIGINT        NOT NULL DEFAULT 0
  );
GO

-- Gage R&R study tables, kept by the relay (spc-relay creates them itself on
-- SQLite and PostgreSQL; on SQL Server the database administrator runs this
-- part too). The same columns as relay/sql/postgresql.sql.
CREATE TABLE dbo.GRR_STUDY{S} (
  STUDY_ID      BIGINT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  STUDY_CODE    NVARCHAR(50)   NOT NULL,
  STUDY_NAME    NVARCHAR(200)  NOT NULL,
  DEV_ID        NVARCHAR(50)   NULL,
  DEV_NAME      NVARCHAR(200)  NULL,
  UNIT          NVARCHAR(20)   NULL,
  NUM_OPERATORS INT            NOT NULL CHECK (NUM_OPERATORS > 0),
  NUM_PARTS     INT            NOT NULL CHECK (NUM_PARTS > 0),
  NUM_TRIALS    INT            NOT NULL CHECK (NUM_TRIALS > 0),
  USL           FLOAT          NULL,
  LSL           FLOAT          NULL,
  USL_GUARD     FLOAT          NULL,
  LSL_GUARD     FLOAT          NULL,
  IS_GUARD_BAND CHAR(1)        NOT NULL DEFAULT 'N' CHECK (IS_GUARD_BAND IN ('Y', 'N')),
  STATUS        VARCHAR(10)    NOT NULL DEFAULT 'WAITING' CHECK (STATUS IN ('WAITING', 'IN_MEASURE', 'DONE')),
  REG_DT        DATETIME2(7)   NULL,
  CONSTRAINT UQ_GRR_STUDY{S}_CODE UNIQUE (STUDY_CODE)
);
GO

-- PIN_HASH is a salted PBKDF2 digest, NULL once the operator's share is
-- complete; PIN_FAILS counts refused PINs since the last success or issue.
CREATE TABLE dbo.GRR_OPERATOR{S} (
  STUDY_ID      BIGINT         NOT NULL REFERENCES dbo.GRR_STUDY{S} (STUDY_ID),
  OPERATOR_ID   NVARCHAR(50)   NOT NULL,
  OPERATOR_NAME NVARCHAR(100)  NOT NULL,
  SEQ_NO        INT            NOT NULL,
  PIN_HASH      VARCHAR(200)   NULL,
  PIN_FAILS     INT            NOT NULL DEFAULT 0,
  PIN_ISSUED_DT DATETIME2(7)   NULL,
  CONSTRAINT PK_GRR_OPERATOR{S} PRIMARY KEY (STUDY_ID, OPERATOR_ID)
);
GO

-- REGISTERED_BY is the account that sent the value (the operator, or admin
-- for a proxy registration); CLIENT_HOST is 'admin proxy' for a proxy
-- registration, otherwise the client's address.
CREATE TABLE dbo.GRR_MEASUREMENT{S} (
  MEAS_ID        BIGINT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  STUDY_ID       BIGINT         NOT NULL,
  OPERATOR_ID    NVARCHAR(50)   NOT NULL,
  PART_NO        INT            NOT NULL,
  TRIAL_NO       INT            NOT NULL,
  MEASURED_VALUE FLOAT          NOT NULL,
  VERDICT        VARCHAR(10)    NOT NULL CHECK (VERDICT IN ('OK', 'BORDERLINE')),
  REGISTERED_BY  NVARCHAR(50)   NOT NULL,
  CLIENT_HOST    NVARCHAR(100)  NULL,
  REG_DT         DATETIME2(7)   NULL,
  CONSTRAINT UQ_GRR_CELL{S} UNIQUE (STUDY_ID, OPERATOR_ID, PART_NO, TRIAL_NO),
  CONSTRAINT FK_GRR_MEASUREMENT{S}_OPERATOR FOREIGN KEY (STUDY_ID, OPERATOR_ID)
    REFERENCES dbo.GRR_OPERATOR{S} (STUDY_ID, OPERATOR_ID)
);
GO

-- The last lot number drawn per product group, characteristic and day, so
-- that the next one is found without reading the day's samples and is never
-- one that a deleted sample had.
CREATE TABLE dbo.SPC_LOT_COUNTER{S} (
  PRD_GRP_1    NVARCHAR(50) NOT NULL,
  CHAR_ID      INT          NOT NULL,
  MEASURE_DATE VARCHAR(10)  NOT NULL,
  LAST_NO      INT          NOT NULL,
  CONSTRAINT PK_LOT_COUNTER{S} PRIMARY KEY (PRD_GRP_1, CHAR_ID, MEASURE_DATE)
);
GO

-- Out-of-control events. The plant's lists of assignable causes and
-- corrective actions (KIND 'CAUSE' or 'ACTION'; PRD_GRP_1 NULL: offered to
-- every product group); one event per sample that was out of specification
-- or broke a run test when it was saved (EVENT_KIND 'SPEC', 'RULE' or
-- 'SPEC_RULE'; RULES the tests broken, e.g. '1,5'); and what was recorded
-- on it. Records are only ever added: the newest counts, the others stay
-- as the trail. An event without a record is open.
CREATE TABLE dbo.SPC_REASON_CODE{S} (
  KIND      VARCHAR(10)   NOT NULL CHECK (KIND IN ('CAUSE', 'ACTION')),
  CODE      NVARCHAR(20)  NOT NULL,
  CODE_TEXT NVARCHAR(100) NOT NULL,
  IS_ACTIVE CHAR(1)       NOT NULL DEFAULT 'Y' CHECK (IS_ACTIVE IN ('Y', 'N')),
  PRD_GRP_1 NVARCHAR(50)  NULL,
  CONSTRAINT PK_REASON_CODE{S} PRIMARY KEY (KIND, CODE)
);
CREATE TABLE dbo.SPC_OOC_EVENT{S} (
  EVENT_ID   BIGINT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  GROUP_ID   BIGINT        NOT NULL UNIQUE,
  CHAR_ID    INT           NOT NULL,
  EVENT_KIND VARCHAR(10)   NOT NULL,
  RULES      VARCHAR(20)   NULL,
  CREATED_DT DATETIME2(3)  NOT NULL
);
CREATE INDEX IX_OOC_EVENT{S}_CHAR ON dbo.SPC_OOC_EVENT{S} (CHAR_ID, GROUP_ID);
CREATE TABLE dbo.SPC_OOC_RECORD{S} (
  RECORD_ID   BIGINT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  EVENT_ID    BIGINT        NOT NULL REFERENCES dbo.SPC_OOC_EVENT{S} (EVENT_ID),
  CAUSE_CODE  NVARCHAR(20)  NOT NULL,
  ACTION_CODE NVARCHAR(20)  NOT NULL,
  COMMENTS    NVARCHAR(200) NULL,
  RECORDED_BY NVARCHAR(50)  NOT NULL,
  RECORDED_DT DATETIME2(3)  NOT NULL
);
CREATE INDEX IX_OOC_RECORD{S}_EVENT ON dbo.SPC_OOC_RECORD{S} (EVENT_ID, RECORD_ID);
GO

-- Control limits a quality engineer fixed from a baseline of samples: in
-- force from EFFECTIVE_FROM (the server's time when the set was made) until
-- the next set or ENDED_AT. BASE_FROM/BASE_TO are the measuring times of the
-- baseline's first and last sample, BASE_LAST_K the count asked for.
-- SPC_CHAR_AUDIT traces every change of a characteristic and its limits,
-- one row per field with its value before and after. SPC_CHAR_INTERVAL
-- holds the sampling interval of a characteristic, in minutes.
CREATE TABLE dbo.SPC_LIMIT_SET{S} (
  SET_ID         BIGINT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  CHAR_ID        INT           NOT NULL,
  CHART_TYPE     VARCHAR(10)   NOT NULL,
  CENTER         FLOAT         NOT NULL,
  SIGMA_WITHIN   FLOAT         NOT NULL,
  R_CENTER       FLOAT         NULL,
  BASE_FROM      DATETIME2(3)  NOT NULL,
  BASE_TO        DATETIME2(3)  NOT NULL,
  BASE_LAST_K    INT           NULL,
  SUBGROUPS      INT           NOT NULL,
  EXCLUDED       INT           NOT NULL,
  REASON         NVARCHAR(200) NOT NULL,
  CREATED_BY     NVARCHAR(50)  NOT NULL,
  EFFECTIVE_FROM DATETIME2(3)  NOT NULL,
  ENDED_AT       DATETIME2(3)  NULL,
  END_REASON     NVARCHAR(200) NULL,
  ENDED_BY       NVARCHAR(50)  NULL
);
CREATE INDEX IX_LIMIT_SET{S}_CHAR ON dbo.SPC_LIMIT_SET{S} (CHAR_ID, EFFECTIVE_FROM);
CREATE TABLE dbo.SPC_CHAR_AUDIT{S} (
  AUDIT_ID   BIGINT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  AUDIT_DT   DATETIME2(3)  NOT NULL,
  ACTOR_ID   NVARCHAR(50)  NULL,
  CHAR_ID    INT           NOT NULL,
  ACTION     VARCHAR(20)   NOT NULL,
  FIELD      VARCHAR(30)   NULL,
  BEFORE_VAL NVARCHAR(200) NULL,
  AFTER_VAL  NVARCHAR(200) NULL,
  REASON     NVARCHAR(200) NULL
);
CREATE TABLE dbo.SPC_CHAR_INTERVAL{S} (
  CHAR_ID      INT NOT NULL PRIMARY KEY,
  INTERVAL_MIN INT NOT NULL
);
GO
