-- Tables of the TQ-Web-API service. The initialiser cuts this file at every
-- semicolon, so none may stand inside a comment or a string literal.

CREATE TABLE IF NOT EXISTS api_user (
    id          BIGINT UNSIGNED NOT NULL AUTO_INCREMENT COMMENT '用户编号',
    account     VARCHAR(64)     NOT NULL COMMENT '登录账号',
    nickname    VARCHAR(64)     NOT NULL DEFAULT '' COMMENT '昵称',
    pass_hash   VARCHAR(255)    NOT NULL COMMENT '密码哈希',
    status      TINYINT         NOT NULL DEFAULT 1 COMMENT '状态: 1 正常, 0 停用',
    created_at  DATETIME        NOT NULL DEFAULT CURRENT_TIMESTAMP COMMENT '创建时间',
    updated_at  DATETIME        NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP COMMENT '更新时间',
    PRIMARY KEY (id),
    UNIQUE KEY uk_account (account)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci COMMENT='接口用户';

CREATE TABLE IF NOT EXISTS api_token (
    id          BIGINT UNSIGNED NOT NULL AUTO_INCREMENT COMMENT '令牌编号',
    user_id     BIGINT UNSIGNED NOT NULL COMMENT '所属用户',
    token       CHAR(64)        NOT NULL COMMENT '访问令牌',
    expires_at  DATETIME        NOT NULL COMMENT '过期时间',
    created_at  DATETIME        NOT NULL DEFAULT CURRENT_TIMESTAMP COMMENT '签发时间',
    PRIMARY KEY (id),
    UNIQUE KEY uk_token (token),
    KEY idx_user (user_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci COMMENT='访问令牌';

CREATE TABLE IF NOT EXISTS request_log (
    id          BIGINT UNSIGNED NOT NULL AUTO_INCREMENT COMMENT '日志编号',
    user_id     BIGINT UNSIGNED NULL COMMENT '请求用户, 匿名为空',
    method      VARCHAR(8)      NOT NULL COMMENT '请求方法',
    path        VARCHAR(512)    NOT NULL COMMENT '请求路径',
    status_code SMALLINT        NOT NULL COMMENT '响应状态码',
    elapsed_ms  INT UNSIGNED    NOT NULL DEFAULT 0 COMMENT '耗时(毫秒)',
    created_at  DATETIME        NOT NULL DEFAULT CURRENT_TIMESTAMP COMMENT '请求时间',
    PRIMARY KEY (id),
    KEY idx_created (created_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci COMMENT='请求日志';

CREATE TABLE IF NOT EXISTS app_setting (
    name        VARCHAR(64)     NOT NULL COMMENT '配置名',
    value       VARCHAR(1024)   NOT NULL DEFAULT '' COMMENT '配置值',
    remark      VARCHAR(255)    NOT NULL DEFAULT '' COMMENT '说明',
    PRIMARY KEY (name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci COMMENT='服务配置';

INSERT INTO app_setting (name, value, remark) VALUES
    ('token_ttl_hours', '72', '令牌有效期(小时)'),
    ('page_size', '20', '默认分页大小');
